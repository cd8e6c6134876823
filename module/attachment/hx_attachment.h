#pragma once
// Recognises attachment documents by their name and their first characters, without parsing them.
#include "vd_shared_read.h"
#include "vd_win.h"

class HX_attachment {
public:
    // True for a file named "*.vda" (any case) whose first 256 UTF-16 characters, once white space and
    // byte-order marks are dropped, begin with the attachment prefix. Any other extension answers false
    // without opening the file.
    static bool is_attachment(const wchar_t* path);
    // The same test on a file that other tests of the same call may read too.
    static bool is_attachment(VD_shared_read& file);
    // The header test alone, on a file already open for reading (its position moves to the start and then
    // past what was read).
    static bool is_attachment(HANDLE file);
};
