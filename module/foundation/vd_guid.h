/*
 * Carries both text forms inside the object, rebuilt on construction and assignment, so the
 * getters return them without formatting or allocating.
 */
#pragma once
// A GUID with its registry-format text ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case).
#include "vd_win.h"

class VD_guid : public GUID {
public:
    VD_guid();
    VD_guid(const GUID& value);
    explicit VD_guid(const GUID* value);
    VD_guid(const VD_guid& other);
    explicit VD_guid(const wchar_t* text);
    VD_guid& operator=(const VD_guid& other);
    virtual ~VD_guid();

    bool operator==(const VD_guid& other) const;
    bool operator==(const GUID& other) const;
    bool operator!=(const GUID& other) const { return !(*this == other); }
    const wchar_t* get_string() const { return text_; }
    const char* get_ansi_string() const { return ansi_; }
    const GUID* get_guid() const { return this; }
    bool is_null() const;

private:
    void update_texts();
    // 38 characters and the closing NUL; pointers from the getters are valid only while the object
    // lives.
    wchar_t text_[39];
    char ansi_[39];
};
