/*
 * Gives test programs their scratch folders, file and text helpers, HRESULT checks and entry
 * point. scratch_dir makes a folder named from the process id, a shared counter and the tick
 * count, and remove_tree deletes it at the end. For tests across processes, child_role
 * constructors fill a list; start_child runs the same executable again with --child, and wmain
 * looks the role up there and returns its result before GoogleTest starts.
 */
#include "test_support.h"

#include <atomic>
#include <cstdio>
#include <cwchar>

namespace testing_support {

namespace {
std::atomic<unsigned> g_counter{0};
}

scratch_dir::scratch_dir(const std::wstring& root) {
    std::wstring base = root;
    if (base.empty()) {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        base = temp;
        // The names added below begin with a backslash, so the one GetTempPathW ends with is
        // removed.
        if (!base.empty() && base.back() == L'\\') base.pop_back();
    }
    for (;;) {
        wchar_t name[64];
        swprintf(name, 64, L"\\qt_%lu_%u_%lu", GetCurrentProcessId(), g_counter++, GetTickCount());
        path_ = base + name;
        if (CreateDirectoryW(path_.c_str(), nullptr)) return;
        // A name already taken is followed by one with the next counter value; any other error,
        // such as a missing parent folder, fails the test and leaves path_ naming a folder that
        // was not made.
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            ADD_FAILURE() << "cannot create scratch folder " << narrow(path_) << " error " << GetLastError();
            return;
        }
    }
}

scratch_dir::~scratch_dir() { remove_tree(path_); }

std::vector<std::wstring> names_in(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    vd::unique_find search(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (!search) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search.get(), &found));
    return names;
}

void remove_tree(const std::wstring& path) {
    WIN32_FIND_DATAW fd;
    vd::unique_find find(FindFirstFileW((path + L"\\*").c_str(), &fd));
    if (find) {
        do {
            std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring child = path + L"\\" + name;
            // A read-only attribute would make the deletion fail, so it is cleared first.
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(find.get(), &fd));
    }
    // An open search handle keeps the folder in use, so it is closed before the removal.
    find.reset();
    RemoveDirectoryW(path.c_str());
}

void write_file(const std::wstring& path, const void* data, size_t size) {
    vd::unique_file f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A fatal failure returns from this function only; the caller carries on.
    ASSERT_TRUE(f.valid()) << "cannot create " << narrow(path) << " error " << GetLastError();
    const auto* p = static_cast<const char*>(data);
    while (size) {
        // WriteFile takes a 32-bit count, so the data goes in pieces of at most 1 GiB: 2.5 GiB
        // goes as 1, 1 and 0.5.
        DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size), written = 0;
        ASSERT_TRUE(WriteFile(f.get(), p, chunk, &written, nullptr));
        p += written;
        size -= written;
    }
}

void write_file(const std::wstring& path, const std::string& bytes) { write_file(path, bytes.data(), bytes.size()); }

std::string read_file(const std::wstring& path) {
    // Sharing read, write and delete lets the file be read while another handle is still writing
    // it.
    vd::unique_file f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A file that cannot be opened reads the same as an empty one.
    if (!f) return {};
    std::string out;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(f.get(), buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
    return out;
}

bool file_exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring install_dir() { return L"C:\\Program Files\\Qorlex"; }

std::wstring volume_drive() {
    wchar_t value[16] = {};
    DWORD n = GetEnvironmentVariableW(L"QORLEX_VOLUME", value, 16);
    return n && n < 16 ? std::wstring(value) : std::wstring();
}

std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    // The explicit length leaves the terminating null out of the count and keeps embedded nulls; a
    // length of 0 would make the call fail, hence the early return.
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string hr_text(HRESULT hr) {
    char text[16];
    snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(static_cast<ULONG>(hr)));
    return text;
}

::testing::AssertionResult hr_equal(const char* a_text, const char* b_text, HRESULT a, HRESULT b) {
    if (a == b) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "Expected equal HRESULTs:\n  " << a_text << "\n    Which is: " << hr_text(a)
                                         << "\n  " << b_text << "\n    Which is: " << hr_text(b);
}

::testing::AssertionResult hr_differ(const char* a_text, const char* b_text, HRESULT a, HRESULT b) {
    if (a != b) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "Expected different HRESULTs: " << a_text << " and " << b_text
                                         << " are both " << hr_text(a);
}

namespace {
struct role_entry {
    const wchar_t* name;
    child_main main;
};
// The list is built at first use, so child_role objects in other source files can register during
// static initialization, whatever the order.
std::vector<role_entry>& roles() {
    static std::vector<role_entry> list;
    return list;
}
}  // namespace

child_role::child_role(const wchar_t* name, child_main main) { roles().push_back({name, main}); }

vd::unique_handle start_child(const std::wstring& role, const std::wstring& args) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The arguments go in as they are, so one with spaces must already be quoted by the caller.
    std::wstring command = L"\"" + std::wstring(self) + L"\" --child " + role + L" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return vd::unique_handle();
    vd::unique_handle thread(pi.hThread);
    return vd::unique_handle(pi.hProcess);
}

DWORD wait_child(HANDLE process, DWORD timeout_ms) {
    // A failed wait also gives STILL_ACTIVE, and after a time-out the child is left running.
    if (WaitForSingleObject(process, timeout_ms) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process, &code);
    return code;
}

}  // namespace testing_support

int wmain(int argc, wchar_t** argv) {
    if (argc >= 3 && wcscmp(argv[1], L"--child") == 0) {
        // The program, --child and the role name are cut off: with argc 5 the role gets 2
        // arguments, and its argv[0] is the first of them.
        for (const auto& role : testing_support::roles())
            if (wcscmp(role.name, argv[2]) == 0) return role.main(argc - 3, argv + 3);
        return 255;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
