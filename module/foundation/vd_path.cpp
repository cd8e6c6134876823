#include "vd_path.h"

#include <cwchar>

VD_path::VD_path(HMODULE module) {
    wchar_t buffer[261] = {};
    DWORD n = GetModuleFileNameW(module, buffer, 261);
    if (n > 0 && n < 261) VD_string::operator=(buffer);
}

bool VD_path::exists() const {
    if (is_empty()) return false;
    if (GetFileAttributesW(get_string()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD e = GetLastError();
    return e >= 6000 && e <= 6199;
}

bool VD_path::is_file() const {
    if (is_empty()) return false;
    const DWORD a = GetFileAttributesW(get_string());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

VD_path VD_path::get_file_name() const {
    if (is_empty()) return VD_path(L"");
    const wchar_t* s = get_string();
    const wchar_t* slash = wcsrchr(s, L'\\');
    return VD_path(slash ? slash + 1 : s);
}

VD_path VD_path::get_extension() const {
    VD_path name = get_file_name();
    const wchar_t* dot = wcsrchr(name.get_string(), L'.');
    return VD_path(dot ? dot + 1 : L"");
}

VD_path VD_path::get_base_name() const {
    VD_path name = get_file_name();
    const wchar_t* s = name.get_string();
    const wchar_t* dot = wcsrchr(s, L'.');
    return dot ? VD_path(VD_string(s, static_cast<size_t>(dot - s))) : name;
}

VD_path VD_path::get_parent() const {
    if (is_empty()) return VD_path(L"");
    const wchar_t* s = get_string();
    const wchar_t* back = wcsrchr(s, L'\\');
    const wchar_t* fwd = wcsrchr(s, L'/');
    const wchar_t* sep = (fwd && (!back || fwd > back)) ? fwd : back;
    if (!sep) return VD_path(L"");
    VD_path parent(VD_string(s, static_cast<size_t>(sep - s)));
    if (parent.equals_no_case(*this)) return VD_path(L"");
    if (parent.length() == 2 && parent.get_string()[1] == L':') parent.append(L"\\");
    return parent;
}

VD_path& VD_path::append_component(const wchar_t* tail) {
    if (!tail) return *this;
    if (is_empty()) {
        VD_string::operator=(tail);
        return *this;
    }
    const bool own = get_string()[length() - 1] == L'\\';
    const bool theirs = tail[0] == L'\\';
    if (own && theirs)
        append(tail + 1);
    else if (!own && !theirs)
        append(L"\\").append(tail);
    else
        append(tail);
    return *this;
}
