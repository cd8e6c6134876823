/*
 * Compares the end of a file with the archive magic. The path and shared-file overloads all lead
 * to the handle overload, where an unusable handle or a failed seek or read simply counts as "no
 * self-extractor".
 */
#include "hx_se_detection.h"

#include "hx_se_file_io.h"
#include "hx_se_format.h"

#include <cstring>
#include <cwchar>

namespace HX_se_detection {

namespace {

bool has_exe_extension(const wchar_t* path) {
    const wchar_t* name = path;
    // Only the part behind the last separator is searched for a dot, so the folder in
    // "dir.exe\file" does not count as an extension.
    for (const wchar_t* p = path; *p; ++p)
        if (*p == L'\\' || *p == L'/') name = p + 1;
    const wchar_t* dot = std::wcsrchr(name, L'.');
    return dot && _wcsicmp(dot + 1, L"exe") == 0;
}

}  // namespace

bool is_selfextractor(HANDLE file) {
    if (file == INVALID_HANDLE_VALUE || !file) return false;
    uint8_t tail[hx_se::magic_size];
    if (!hx_se::seek(file, -static_cast<int64_t>(hx_se::magic_size), FILE_END)) return false;
    if (!hx_se::read_exact(file, tail, hx_se::magic_size)) return false;
    return std::memcmp(tail, hx_se::magic, hx_se::magic_size) == 0;
}

bool is_selfextractor(const wchar_t* path) {
    VD_shared_read file(path);
    return is_selfextractor(file);
}

bool is_selfextractor(VD_shared_read& file) {
    const HANDLE handle = file.get();
    return handle != INVALID_HANDLE_VALUE && is_selfextractor(handle);
}

bool is_selfextractor_exe(const wchar_t* path) {
    // The name is tested first, so a file with another extension is never opened.
    return path && has_exe_extension(path) && is_selfextractor(path);
}

}  // namespace HX_se_detection
