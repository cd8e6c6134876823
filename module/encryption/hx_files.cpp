/*
 * Answers questions about single files: whether a path must stay unencrypted, where its reparse
 * points lead, whether it holds folder marker settings, and whether it is the client database. The
 * exclusion test runs from cheap to costly: name, extension, attributes, then the file's last
 * bytes. Both kinds of reparse resolution end in the same walk and differ in how its file system
 * object is set up. The container folder name, loaded on first use and handed to each walk, is the
 * one value kept between calls.
 */
#include "hx_files.h"

#include "hx_files_reparse.h"
#include "hx_folder_encryption_file.h"
#include "vd_handle.h"
#include "vd_trace.h"

#include <cstring>
#include <cwchar>
#include <memory>

namespace {

constexpr wchar_t k_exclude_name[] = L"HX_files::should_be_excluded_from_encryption";
constexpr wchar_t k_marker_name[] = L"HX_files::is_marker_file";

// Compared with the whole last path component, so ".hxkey" excludes a file of exactly that name
// but not "a.hxkey".
constexpr const wchar_t* k_excluded_names[] = {L".hxkey", L"desktop.ini", L".", L".."};
constexpr const wchar_t* k_excluded_extensions[] = {L".sys", L".lnk", L".sks", L".library-ms", L".url"};

// The trailer a self-extractor ends with: the archive magic and a zero byte.
constexpr char k_self_extractor_magic[16] = "WTPXMAGIC010702";

// Also the size of the stack buffer in is_marker_file, so raising it enlarges that stack frame.
constexpr LONGLONG k_marker_max_size = 4096;
constexpr HRESULT k_marker_too_large = static_cast<HRESULT>(0x80070570);  // ERROR_FILE_CORRUPT

bool equals_no_case(const wchar_t* a, const wchar_t* b) { return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL; }

// A file that cannot be opened or read gives false, the same answer as one without the trailer.
bool ends_with_magic(const wchar_t* path) {
    vd::unique_file file(
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    LARGE_INTEGER back;
    back.QuadPart = -16;
    // Seeking to before the start of a file fails, so a file shorter than 16 bytes leaves here.
    if (!SetFilePointerEx(file.get(), back, nullptr, FILE_END)) return false;
    char trailer[16];
    DWORD read = 0;
    if (!ReadFile(file.get(), trailer, sizeof trailer, &read, nullptr) || read != sizeof trailer) return false;
    return memcmp(trailer, k_self_extractor_magic, sizeof trailer) == 0;
}

// Call it straight after the failing call, before another call can change the last error. E_FAIL
// stands in for a last error of 0, which would otherwise turn into S_OK and pass for success.
HRESULT last_error_result() {
    const DWORD e = GetLastError();
    return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

}  // namespace

bool HX_files::should_be_excluded_from_encryption(const wchar_t* path) {
    if (!path) return false;
    const wchar_t* slash = wcsrchr(path, L'\\');
    const wchar_t* name = slash ? slash + 1 : path;

    for (const wchar_t* excluded : k_excluded_names) {
        if (equals_no_case(name, excluded)) {
            VD_trace::message(k_exclude_name, L"The file %s is not to be encrypted because of its name\n", name);
            return true;
        }
    }
    // Searched in the name, not the path, so the dot in "C:\a.sys\file" is not taken for an
    // extension.
    const wchar_t* dot = wcsrchr(name, L'.');
    if (dot) {
        for (const wchar_t* excluded : k_excluded_extensions) {
            if (equals_no_case(dot, excluded)) {
                VD_trace::message(k_exclude_name, L"The file %s is not to be encrypted because of its extension\n",
                                  name);
                return true;
            }
        }
    }
    WIN32_FIND_DATAW found;
    vd::unique_find find(FindFirstFileW(path, &found));
    // Thumbs.db may carry the system attribute without being excluded. When the lookup finds
    // nothing, this test is passed over.
    if (find && (found.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM) && !equals_no_case(name, L"Thumbs.db")) {
        VD_trace::message(k_exclude_name,
                          L"The file %s is not to be encrypted because of its file attributes, 0x%08x\n", name,
                          static_cast<unsigned>(found.dwFileAttributes));
        return true;
    }
    find.reset();
    // Only an .exe is opened for the trailer check here; has_self_extractor_trailer checks a file
    // of any name.
    if (!dot || !equals_no_case(dot, L".exe")) return false;
    return ends_with_magic(path);
}

bool HX_files::has_self_extractor_trailer(const wchar_t* path) {
    return path && ends_with_magic(path);
}

int HX_files::resolve_reparse_point(const VD_path& path, int flag, VD_path& out) {
    return resolve_reparse_point(path, flag, out, INVALID_FILE_ATTRIBUTES);
}

int HX_files::resolve_reparse_point(const VD_path& path, int flag, VD_path& out, DWORD attributes) {
    static constexpr wchar_t name[] = L"HX_files::resolve_reparse_point";
    HX_reparse_file_system file_system(name, false);
    file_system.know(path, attributes);
    HX_reparse_walk walk(file_system, container_folder_name(), name, max_reparse_repetitions);
    return walk.resolve(path, flag, out);
}

int HX_files::resolve_reparse_point_for_user(const VD_path& path, int flag, VD_path& out) {
    static constexpr wchar_t name[] = L"HX_files::resolve_reparse_point_for_user";
    HX_reparse_file_system file_system(name, true);
    HX_reparse_walk walk(file_system, container_folder_name(), name, max_reparse_repetitions);
    return walk.resolve(path, flag, out);
}

// S_OK means a marker, S_FALSE a readable file with neither setting, and a failure code an
// unusable one. Compare with S_OK, since SUCCEEDED accepts S_FALSE too.
HRESULT HX_files::is_marker_file(const wchar_t* path) {
    if (!path) return E_INVALIDARG;
    vd::unique_file file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const HRESULT status = last_error_result();
        VD_trace::message(k_marker_name, L"Unable to open %s file: %08X\n", path, static_cast<unsigned>(status));
        return status;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) {
        const HRESULT status = last_error_result();
        VD_trace::message(k_marker_name, L"Failed to get size of %s file: %08X\n", path, static_cast<unsigned>(status));
        return status;
    }
    // Must come before the read: it keeps the size within the buffer and the DWORD cast. 4096
    // bytes pass, 4097 do not.
    if (size.QuadPart > k_marker_max_size) {
        VD_trace::message(k_marker_name, L"Failed to create buffer for %s file: %08X (size=%I64d)\n", path,
                          static_cast<unsigned>(k_marker_too_large), static_cast<long long>(size.QuadPart));
        return k_marker_too_large;
    }
    char bytes[k_marker_max_size];
    DWORD read = 0;
    // An empty file skips the read and leaves the count at 0, so the parser is given no bytes.
    if (size.QuadPart > 0 && !ReadFile(file.get(), bytes, static_cast<DWORD>(size.QuadPart), &read, nullptr)) {
        const HRESULT status = last_error_result();
        VD_trace::message(k_marker_name, L"Failed to read from %s file: %08X\n", path, static_cast<unsigned>(status));
        return status;
    }
    file.reset();

    HX_folder_encryption_file marker(bytes, read);
    VD_string value;
    if (marker.get_value(L"KeyUid", value) == S_OK) {
        VD_trace::message(k_marker_name, L"Found .hxkey file %s\n", path);
        return S_OK;
    }
    // KeyUid counts by its mere presence, NoEncryption only with the value "1".
    if (marker.get_value(L"NoEncryption", value) == S_OK && value == L"1") return S_OK;
    return S_FALSE;
}

// Compares path text without opening the file, so the caller must pass the full path.
bool HX_files::is_client_database(const wchar_t* path) {
    if (!path) return false;
    VD_path database(CSIDL_COMMON_APPDATA, false);
    if (database.is_empty()) return false;
    database.append_component(L"Halvorn\\KLD\\KldClientDb.db");
    return equals_no_case(path, database.get_string());
}

const VD_string& HX_files::container_folder_name() {
    // Thread-safe one-time initialisation; the name stays for the life of the module.
    static const VD_string name = [] {
        // A failed load becomes an empty name, which then stays, as the load is not tried again.
        VD_string loaded(25000ull, VD_string::kind_resource);
        return loaded.is_null() ? VD_string(L"") : loaded;
    }();
    return name;
}
