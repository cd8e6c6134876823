#include "folder_run.h"

#include "qorlex_cli.h"
#include "vd_handle.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace qorlex {

namespace {

struct listed_file {
    std::wstring path;
    LARGE_INTEGER id{};
};

struct listed_entry {
    std::wstring name;
    DWORD attributes = 0;
    LARGE_INTEGER id{};
};

bool by_name(const listed_entry& a, const listed_entry& b) {
    return CompareStringOrdinal(a.name.c_str(), static_cast<int>(a.name.size()), b.name.c_str(),
                                static_cast<int>(b.name.size()), TRUE) == CSTR_LESS_THAN;
}

// A folder's entries with their file ids, in one pass over the folder (the ids come with the listing,
// so telling a replaced file from a kept one costs no call per file).
bool list_folder(const std::wstring& folder, std::vector<listed_entry>& entries) {
    vd::unique_file handle(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return false;
    std::vector<unsigned char> buffer(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(handle.get(), kind, buffer.data(), static_cast<DWORD>(buffer.size()))) {
        kind = FileIdBothDirectoryInfo;
        size_t offset = 0;
        for (;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
            std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") entries.push_back({std::move(name), info->FileAttributes, info->FileId});
            if (!info->NextEntryOffset) break;
            offset += info->NextEntryOffset;
        }
    }
    return GetLastError() == ERROR_NO_MORE_FILES;
}

std::wstring joined(const std::wstring& folder, const std::wstring& name) {
    return !folder.empty() && folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

// Every file under `folder` in the run's order; false (with `bad` naming it) when a folder cannot be listed.
bool list_tree(const std::wstring& folder, std::vector<listed_file>& files, std::wstring& bad) {
    std::vector<listed_entry> entries;
    if (!list_folder(folder, entries)) {
        bad = folder;
        return false;
    }
    std::sort(entries.begin(), entries.end(), by_name);
    for (const listed_entry& entry : entries)
        if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back({joined(folder, entry.name), entry.id});
    for (const listed_entry& entry : entries)
        if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) && !(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            !list_tree(joined(folder, entry.name), files, bad))
            return false;
    return true;
}

// The id of the file `path` names now: its internal index, the id its folder's listing gives (asked
// of the open file, which needs no volume query the way the whole handle information does).
bool current_id(const std::wstring& path, LARGE_INTEGER& id) {
    vd::unique_file file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return false;
    FILE_INTERNAL_INFORMATION internal{};
    IO_STATUS_BLOCK io{};
    if (NtQueryInformationFile(file.get(), &io, &internal, sizeof internal, FileInternalInformation) < 0) return false;
    id = internal.IndexNumber;
    return true;
}

std::atomic<bool> stop_asked{false};

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    stop_asked = true;
    return TRUE;
}

// Ctrl+C and Ctrl+Break ask the run to stop while it is in place.
class stop_request {
public:
    stop_request() {
        stop_asked = false;
        installed_ = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    }
    ~stop_request() {
        if (installed_) SetConsoleCtrlHandler(on_console_event, FALSE);
    }
    stop_request(const stop_request&) = delete;
    stop_request& operator=(const stop_request&) = delete;
    bool asked() const { return stop_asked; }

private:
    bool installed_ = false;
};

// The progress line, rewritten in place on a console; nothing at all when standard output is not one.
class progress_line {
public:
    progress_line() {
        DWORD mode = 0;
        console_ = GetStdHandle(STD_OUTPUT_HANDLE);
        shown_ = console_ && console_ != INVALID_HANDLE_VALUE && GetConsoleMode(console_, &mode);
    }
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;
    ~progress_line() { clear(); }

    void show(size_t at, size_t total, const std::wstring& path) {
        if (!shown_) return;
        std::wstring line = L"[" + std::to_wstring(at) + L"/" + std::to_wstring(total) + L"] " + path;
        if (line.size() > 78) line = line.substr(0, 40) + L"..." + line.substr(line.size() - 35);
        clear();
        write(line);
        width_ = line.size();
    }
    void clear() {
        if (!shown_ || !width_) return;
        write(L"\r" + std::wstring(width_, L' ') + L"\r");
        width_ = 0;
    }

private:
    void write(const std::wstring& text) {
        DWORD written = 0;
        WriteConsoleW(console_, text.c_str(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    HANDLE console_ = nullptr;
    bool shown_ = false;
    size_t width_ = 0;
};

int status_of(HRESULT hr) { return hr == 0 ? 0 : hr > 0 ? 1 : 2; }

}  // namespace

int run_over_folder(const std::wstring& given, const folder_call& call) {
    const DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (!needed) return fail(L"not a folder: " + given);
    std::wstring folder(needed, L'\0');
    folder.resize(GetFullPathNameW(given.c_str(), needed, folder.data(), nullptr));
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return fail(L"not a folder: " + given);
    std::vector<listed_file> files;
    std::wstring bad;
    if (!list_tree(folder, files, bad)) return fail(L"cannot list " + bad + L": error " + std::to_wstring(GetLastError()));

    stop_request stop;
    size_t done = 0, alone = 0, handled = 0;
    int code = 0;
    std::vector<std::pair<std::wstring, HRESULT>> failures;
    {
        progress_line progress;
        for (const listed_file& file : files) {
            if (stop.asked()) break;
            progress.show(handled + 1, files.size(), file.path);
            const auto changed = [&file] {
                LARGE_INTEGER id{};
                return !current_id(file.path, id) || id.QuadPart != file.id.QuadPart;
            };
            const folder_step step = call(file.path, changed);
            ++handled;
            if (!step.line.empty()) {
                progress.clear();
                wprintf(L"%ls\n", step.line.c_str());
                fflush(stdout);  // before the next progress line, which goes to the console directly
            }
            if (step.failed) {
                failures.emplace_back(file.path, step.result);
                code = std::max(code, std::max(1, status_of(step.result)));
            } else if (step.done) {
                ++done;
            } else {
                ++alone;
            }
        }
    }
    for (const auto& failure : failures)
        wprintf(L"failed: %ls: result 0x%08X\n", failure.first.c_str(), static_cast<unsigned>(failure.second));
    print_value(L"files", std::to_wstring(files.size()));
    print_value(L"done", std::to_wstring(done));
    print_value(L"left alone", std::to_wstring(alone));
    print_value(L"failed", std::to_wstring(failures.size()));
    if (handled < files.size()) {
        print_value(L"stopped", L"after " + std::to_wstring(handled) + L" of " + std::to_wstring(files.size()) + L" files");
        code = 2;
    }
    fflush(stdout);
    return code;
}

}  // namespace qorlex
