#include "hx_files_reparse.h"

#include "vd_handle.h"
#include "vd_trace.h"

#include <cstring>
#include <cwctype>
#include <memory>

namespace {

constexpr DWORD k_reparse_open_access = 0x100088;  // synchronize, read attributes, read extended attributes
constexpr DWORD k_reparse_open_flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
constexpr DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD k_get_reparse_point = 0x900A8;  // FSCTL_GET_REPARSE_POINT

bool starts_with_no_case(const std::wstring& s, const wchar_t* prefix) {
    const size_t n = wcslen(prefix);
    return s.size() >= n &&
           CompareStringOrdinal(s.c_str(), static_cast<int>(n), prefix, static_cast<int>(n), TRUE) == CSTR_EQUAL;
}

bool starts_with(const std::wstring& s, const wchar_t* prefix) { return s.compare(0, wcslen(prefix), prefix) == 0; }

uint16_t read16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t read32(const unsigned char* p) { return read16(p) | (static_cast<uint32_t>(read16(p + 2)) << 16); }

bool has_drive(const std::wstring& s) { return s.size() >= 2 && iswalpha(s[0]) && s[1] == L':'; }

bool is_drive_root(const wchar_t* s) {
    return s && iswalpha(s[0]) && s[1] == L':' && (s[2] == 0 || ((s[2] == L'\\' || s[2] == L'/') && s[3] == 0));
}

// "X:\" and a volume's root "\\?\Volume{...}\" keep their backslash: without it they name the
// current folder of the drive, or the volume device, instead of the root.
bool is_root_form(const std::wstring& s) {
    if (s.size() == 3 && has_drive(s) && s[2] == L'\\') return true;
    return starts_with_no_case(s, L"\\\\?\\Volume{") && s.find(L'\\', 4) == s.size() - 1;
}

VD_path full_path(const std::wstring& s) {
    DWORD n = GetFullPathNameW(s.c_str(), 0, nullptr, nullptr);
    if (n == 0) return VD_path(s.c_str());
    std::wstring buffer(n, L'\0');
    n = GetFullPathNameW(s.c_str(), n, buffer.data(), nullptr);
    if (n == 0 || n >= buffer.size()) return VD_path(s.c_str());
    buffer.resize(n);
    return VD_path(buffer.c_str());
}

std::wstring joined(std::wstring head, const std::wstring& tail) {
    if (tail.empty()) return head;
    if (head.empty()) return tail;
    if (head.back() != L'\\') head += L'\\';
    return head + tail;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Reparse data buffer.

bool HX_reparse_data::parse(const void* buffer, size_t length) {
    tag_ = 0;
    substitute_.clear();
    const auto* p = static_cast<const unsigned char*>(buffer);
    constexpr size_t header = 8;  // tag, data length, reserved
    if (!p || length < header) return false;
    tag_ = read32(p);
    const size_t data_length = read16(p + 4);
    if (data_length > length - header) return false;
    size_t names_at;
    if (tag_ == tag_mount_point)
        names_at = header + 8;  // substitute offset and length, print offset and length
    else if (tag_ == tag_symlink)
        names_at = header + 12;  // the same and the flags
    else
        return true;
    const size_t end = header + data_length;
    if (names_at > end) return false;
    const size_t offset = read16(p + header);
    const size_t bytes = read16(p + header + 2);
    if (offset % 2 || bytes % 2 || offset > end - names_at || bytes > end - names_at - offset) return false;
    substitute_.resize(bytes / 2);
    if (bytes) memcpy(substitute_.data(), p + names_at + offset, bytes);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// The file system as source.

void HX_reparse_file_system::know(const VD_path& path, DWORD attributes) {
    known_path_ = path;
    known_attributes_ = attributes;
}

DWORD HX_reparse_file_system::attributes(const VD_path& path) {
    if (known_attributes_ != INVALID_FILE_ATTRIBUTES && path.get_string() && known_path_.get_string() &&
        wcscmp(path.get_string(), known_path_.get_string()) == 0)
        return known_attributes_;
    const DWORD read = GetFileAttributesW(path.get_string());
    if (read != INVALID_FILE_ATTRIBUTES) return read;
    // The attribute read can fail where the folder's listing still answers (the file's sharing refused,
    // a filter's own errors): the listing's entry then tells whether the walk goes on above it.
    return listed_attributes(path);
}

DWORD HX_reparse_file_system::listed_attributes(const VD_path& path) {
    const vd::last_error_keeper keep;  // a walk that still cannot read answers with the attribute read's error
    const wchar_t* text = path.get_string();
    if (!text || wcspbrk(text, L"*?")) return INVALID_FILE_ATTRIBUTES;  // a pattern lists other names
    WIN32_FIND_DATAW found;
    const vd::unique_find listing(FindFirstFileW(text, &found));
    return listing ? found.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

bool HX_reparse_file_system::target(const VD_path& path, std::wstring& target) {
    vd::unique_file point(CreateFileW(path.get_string(), k_reparse_open_access, k_share_all, nullptr, OPEN_EXISTING,
                                      k_reparse_open_flags, nullptr));
    if (!point) {
        VD_trace::message(name_, L"Unable to open reparse point: %d %s\n", static_cast<int>(GetLastError()),
                          path.get_string());
        VD_trace::last_error(name_);
        return false;
    }
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[HX_reparse_data::buffer_size]);
    DWORD returned = 0;
    if (!DeviceIoControl(point.get(), k_get_reparse_point, nullptr, 0, buffer.get(), HX_reparse_data::buffer_size,
                         &returned, nullptr)) {
        VD_trace::message(name_, L"Failed to resolve reparse point: %d\n", static_cast<int>(GetLastError()));
        VD_trace::last_error(name_);
        return false;
    }
    HX_reparse_data data;
    if (!data.parse(buffer.get(), returned)) {
        SetLastError(ERROR_INVALID_DATA);
        VD_trace::message(name_, L"Failed to copy resolved string: %d\n", ERROR_INVALID_DATA);
        VD_trace::last_error(name_);
        return false;
    }
    return target_of(data, target);
}

bool HX_reparse_file_system::target_of(const HX_reparse_data& data, std::wstring& target) const {
    std::wstring name = data.substitute_name();
    switch (data.tag()) {
    case HX_reparse_data::tag_mount_point:
        // The NT prefix "\??\" becomes the Win32 form "\\?\".
        if (name.size() >= 2) name[1] = L'\\';
        if (for_user_) {
            if (starts_with_no_case(name, L"\\\\?\\Volume{"))
                VD_trace::message(name_, L"Skipping pure volume points: %s\n", name.c_str());
            return false;
        }
        break;
    case HX_reparse_data::tag_symlink:
        // An absolute link stores its target with the same NT prefix as a mount point.
        if (starts_with(name, L"\\??\\")) name[1] = L'\\';
        break;
    default:
        VD_trace::message(name_, L"Reparse point tag is: %08X\n", static_cast<unsigned>(data.tag()));
        return false;
    }
    if (name.empty()) {
        VD_trace::message(name_, L"Failed to copy resolved string: %d\n", ERROR_INVALID_DATA);
        return false;
    }
    target = std::move(name);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// The walk.

int HX_reparse_walk::resolve(const VD_path& path, int flag, VD_path& out) {
    const int result = run(path, flag, out, 0);
    if (result >= 0) return result;
    // The links form a cycle or a chain longer than the bound: nothing is resolved.
    out = path;
    return 0;
}

bool HX_reparse_walk::under_container(const VD_path& path, VD_path& out) const {
    const size_t n = container_.length();
    const size_t length = path.length();
    if (n == 0 || length < n + 3) return false;
    const wchar_t* s = path.get_string();
    if (s[1] != L':' || s[2] != L'\\') return false;
    if (CompareStringOrdinal(s + 3, static_cast<int>(n), container_.get_string(), static_cast<int>(n), TRUE) != CSTR_EQUAL)
        return false;
    // The container folder itself or something inside it; not a sibling whose name merely begins so.
    if (length > n + 3 && s[n + 3] != L'\\') return false;
    VD_path result(VD_string(s, 3));
    if (length > n + 4) result.append(s + n + 4);
    out = result;
    return true;
}

VD_path HX_reparse_walk::normalise(const std::wstring& resolved, const VD_path& reparse_point) const {
    if (starts_with(resolved, L"\\\\?\\")) {
        // A volume is only reachable in the prefixed form; a share's prefixed form becomes its UNC name.
        if (starts_with_no_case(resolved, L"\\\\?\\Volume{")) return VD_path(resolved.c_str());
        if (starts_with_no_case(resolved, L"\\\\?\\UNC\\")) return VD_path((L"\\\\" + resolved.substr(8)).c_str());
        return VD_path(resolved.substr(4).c_str());
    }
    if (has_drive(resolved) || (!resolved.empty() && resolved[0] == L'\\')) return full_path(resolved);
    // A relative target is relative to the folder that holds the reparse point.
    const VD_path base = reparse_point.get_parent();
    return full_path(joined(base.get_string(), resolved));
}

int HX_reparse_walk::run(const VD_path& path, int flag, VD_path& out, int depth) {
    if (flag == 0 && under_container(path, out)) return 2;
    out = path;
    if (path.is_empty()) return 0;

    VD_path current(path);
    std::wstring tail;
    for (;;) {
        // A drive's root directory holds no reparse point (the file system refuses one there; a drive
        // that is itself a link to a folder, as Wine maps its drives, reports one that leads nowhere),
        // and it has no parent: the walk ends there whatever its attributes say.
        if (is_drive_root(current.get_string())) return 0;
        const DWORD attributes = source_.attributes(current);
        if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) break;
        const VD_path name = current.get_file_name();
        if (!name.is_empty()) tail = joined(name.get_string(), tail);
        VD_path parent = current.get_parent();
        if (parent.is_empty()) return 0;
        current = std::move(parent);
    }

    std::wstring target;
    if (!source_.target(current, target)) return 0;
    const std::wstring resolved = joined(target, tail);
    VD_trace::message(name_, L"Folder %s reparsed to %s\n", path.get_string(), resolved.c_str());

    std::wstring next = normalise(resolved, current).get_string();
    if (next.size() > 1 && next.back() == L'\\' && !is_root_form(next)) next.pop_back();
    out = VD_path(next.c_str());

    if (depth + 1 >= max_repetitions_) {
        VD_trace::message(name_, L"Reparse points nested deeper than %d at %s; not resolved\n", max_repetitions_,
                          out.get_string());
        return -1;
    }
    VD_path again;
    const int second = run(out, 0, again, depth + 1);
    if (second < 0) return second;
    if (second == 0)
        VD_trace::message(name_, L"... final reparsed path: %s\n", out.get_string());
    else
        out = again;
    return 1;
}
