/*
 * Creates files and folders through their host path under Wine and otherwise declines, leaving the
 * work to the caller. The create method tests the recorded keys, has host_path translate the
 * parent, makes the entry and records its key. A folder made here, or reported through
 * folder_made, can then be the parent in later calls.
 */
#include "stub_new_entries.h"

namespace stub {

namespace {

// Wine's code page for host file names.
constexpr UINT k_unix_code_page = 65010;

}  // namespace

new_entries::new_entries() {
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll"))
        unix_name_ = reinterpret_cast<unix_name_fn>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
}

const std::wstring& new_entries::host_path(const std::wstring& parent) {
    // Failures are remembered too: an empty host path is returned again without another conversion
    // while the parent stays the same.
    if (parent == parent_) return parent_host_;
    parent_ = parent;
    parent_host_.clear();
    char* host = unix_name_(parent.c_str());
    if (!host) return parent_host_;
    const int n = MultiByteToWideChar(k_unix_code_page, 0, host, -1, nullptr, 0);
    std::wstring wide(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
    if (n > 0 && MultiByteToWideChar(k_unix_code_page, 0, host, -1, wide.data(), n) == n && host[0] == '/') {
        wide.pop_back();  // the terminator
        parent_host_ = L"\\\\?\\unix";
        for (wchar_t c : wide) parent_host_ += c == L'/' ? L'\\' : c;
        while (parent_host_.back() == L'\\') parent_host_.pop_back();
    }
    HeapFree(GetProcessHeap(), 0, host);
    return parent_host_;
}

bool new_entries::create(const std::wstring& path, const std::wstring& parent, const std::wstring& parent_key,
                         const std::wstring& key, bool folder, vd::unique_file* file) {
    if (!unix_name_ || !made_.count(parent_key) || made_.count(key) || files_.count(key)) return false;
    // The path must be the parent, one separator and a name that is not empty: C:\out and
    // C:\out\a.txt leave a.txt.
    if (path.size() <= parent.size() + 1 || path.compare(0, parent.size(), parent) != 0) return false;
    const std::wstring name = path.substr(parent.size() + 1);
    if (name.find_first_of(L"\\/") != std::wstring::npos) return false;
    const std::wstring& host = host_path(parent);
    if (host.empty()) return false;
    const std::wstring target = host + L"\\" + name;
    if (folder) {
        if (!CreateDirectoryW(target.c_str(), nullptr)) return false;
        made_.insert(key);
        return true;
    }
    // CREATE_NEW fails when the name exists, so a file already there is not emptied.
    vd::unique_file made(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                     nullptr));
    if (!made) return false;
    files_.insert(key);
    *file = std::move(made);
    return true;
}

}  // namespace stub
