#pragma once
// The text of a marker file (".hxkey"): one "Name:Value" entry per line, each line ended by CR LF,
// the whole text ended by the byte 0x1A. Names compare ignoring ASCII case.
#include "vd_string.h"

#include <cstddef>

class HX_folder_encryption_file {
public:
    // `bytes` is the file's narrow text (ANSI code page); it is converted and held as a whole.
    HX_folder_encryption_file(const char* bytes, size_t length);
    virtual ~HX_folder_encryption_file();

    // 0 with the entry's value, or E_FAIL (0x80004005) when the entry is missing or malformed.
    virtual HRESULT get_value(const wchar_t* name, VD_string& value);
    // Puts the entry first (or removes it when value is null), keeps every other entry in order, and
    // ends the text with 0x1A. Always 0.
    virtual HRESULT set_value(const wchar_t* name, const wchar_t* value);
    // The narrow form of the text and its length in bytes; the pointer lives as long as the object
    // and its text are unchanged. Always 0.
    virtual HRESULT get_text(const char** text, size_t* length);

    HX_folder_encryption_file(const HX_folder_encryption_file&) = delete;
    HX_folder_encryption_file& operator=(const HX_folder_encryption_file&) = delete;

private:
    VD_string text_;
};
