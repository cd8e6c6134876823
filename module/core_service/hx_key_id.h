#pragma once
// A key identifier: a GUID with a set flag and a special flag, and two optional texts (the provider id
// and the key context). The driver library hands out records of this same class, which the copy
// constructor and assignment take.
#include "vd_string.h"
#include "vd_win.h"

class HX_key_id {
public:
    // Giving this GUID makes the identifier the special one (set and special, GUID left zero).
    static const GUID special_marker;
    // Giving this GUID changes nothing.
    static const GUID ignored_marker;
    // The id meaning "the file had no key before" in attachments; an ordinary GUID here.
    static const GUID no_previous_key;

    HX_key_id() = default;
    HX_key_id(const HX_key_id& other);
    HX_key_id& operator=(const HX_key_id& other);
    virtual ~HX_key_id();

    virtual void set_special();
    virtual void set_provider_id(const wchar_t* text);   // null clears it
    virtual void set_key_context(const wchar_t* text);   // null clears it
    virtual GUID* get_guid_pointer();
    virtual int get_guid(GUID* out) const;                // 1 with the GUID when set and not special
    virtual bool is_special() const;
    virtual int get_provider_id(VD_string& out) const;   // 1 when there is one
    virtual int get_key_context(VD_string& out) const;   // 1 when there is one
    virtual int clone(HX_key_id** out) const;            // 1, or 0 when memory runs out
    virtual void clear();

    // The ignored marker is dropped, the special marker makes the id special, any other GUID is stored.
    void set_guid(const GUID& guid);
    // Takes the fields of a record of this layout that another module allocated (the driver library's
    // key records): texts duplicated, flags taken, the GUID copied unless it is a marker (then zero).
    void assign_record(DWORD set, DWORD special, const GUID& guid, const wchar_t* provider_id,
                       const wchar_t* key_context);
    bool is_set() const { return set_ != 0; }
    const wchar_t* provider_id() const { return provider_id_; }
    const wchar_t* key_context() const { return key_context_; }

    // The 16 bytes that == compares (zero for the special id).
    const GUID& guid_bytes() const { return guid_; }
    // Compares the 16 GUID bytes only.
    bool operator==(const HX_key_id& other) const;
    bool operator!=(const HX_key_id& other) const { return !(*this == other); }

private:
    static void replace_text(wchar_t*& field, const wchar_t* text);

    // The layout records of other modules share: table pointer, set, special, GUID, the two texts.
    DWORD set_ = 0;
    DWORD special_ = 0;
    GUID guid_{};
    wchar_t* provider_id_ = nullptr;
    wchar_t* key_context_ = nullptr;
};
