#include "hx_path_probe.h"

#include <cwchar>

bool HX_path_probe::is_of(const wchar_t* path) const {
    const wchar_t* own = text();
    return (!own || !path) ? own == path : wcscmp(own, path) == 0;
}

DWORD HX_path_probe::attributes() {
    if (!read_) {
        read_ = true;
        attributes_ = path_.is_empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path_.get_string());
        error_ = !path_.is_empty() && attributes_ == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
    }
    SetLastError(error_);
    return attributes_;
}

bool HX_path_probe::exists() {
    const DWORD read = attributes();
    return VD_path::exists_from(read, error_);
}

bool HX_path_probe::is_file() {
    const DWORD read = attributes();
    // Where the attributes cannot be read, the path object's own kind test answers, as is_file always did.
    return read != INVALID_FILE_ATTRIBUTES ? !(read & FILE_ATTRIBUTE_DIRECTORY) : path_.is_file();
}
