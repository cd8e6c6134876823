#pragma once
// Where a Windows path lies: its drive letter and the path inside that drive in the form the protected
// volume's control file takes (slash-separated UTF-8, percent-encoded, view markers kept).
#include "vd_win.h"

#include <string>

struct DL_location {
    wchar_t drive = 0;       // upper-case drive letter
    std::string volume_path; // "/", "/folder/name" (encoded)
};

class DL_volume_path {
public:
    // A path of the form "X:\..." (also behind "\\?\"), made full first; false for any other form
    // (UNC names, device names, relative paths that cannot be made full).
    static bool locate(const wchar_t* path, DL_location& out);
    // The same for the file an open handle refers to: S_OK; S_FALSE when the file lies elsewhere; an
    // error when the handle's file cannot be named (then nobody can tell whether it is encrypted).
    static HRESULT locate(HANDLE file, DL_location& out);

    // "\folder\name" (UTF-16, backslashes) to the encoded volume path; false when the text is not valid
    // UTF-16.
    static bool encode(const std::wstring& rest, std::string& out);
};
