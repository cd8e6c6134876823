#pragma once
// One encryption key as the core service describes it: name, algorithm and strength, identifier, and
// optional parts (description, inactivity timeout, creation time, secret), each guarded by a flag bit.
// The secret is zeroed before every release.
#include "hx_key_id.h"
#include "vd_string.h"
#include "vd_win.h"

#include <memory>

class VD_xml_node;

class HX_encryption_key {
public:
    enum : DWORD {
        has_algorithm = 0x01,
        has_name = 0x02,
        has_inactivity_timeout = 0x04,
        has_key_id = 0x08,
        has_strength = 0x10,
        has_creation_time = 0x20,
        has_secret = 0x80,
        has_algorithm_description = 0x100,
        mandatory = has_algorithm | has_name | has_key_id | has_strength,
    };
    static constexpr DWORD timeout_infinite = 0xFFFFFFFF;
    static constexpr DWORD timeout_default = 0xFFFFFFFE;

    HX_encryption_key() = default;
    HX_encryption_key(const HX_encryption_key& other);
    HX_encryption_key(HX_encryption_key&& other) noexcept = default;
    HX_encryption_key& operator=(const HX_encryption_key& other);
    HX_encryption_key& operator=(HX_encryption_key&& other) noexcept = default;
    virtual ~HX_encryption_key();

    // Adds a "key" element under the parent; the secret only when asked for. HRESULT.
    virtual HRESULT to_xml(VD_xml_node* parent, bool include_secret) const;
    virtual void set_algorithm(const wchar_t* algorithm, DWORD strength);
    virtual void set_algorithm_description(const wchar_t* text);
    virtual void set_name(const wchar_t* text);
    virtual void set_inactivity_timeout(DWORD timeout);
    virtual void set_creation_time(const wchar_t* text);
    // From its Base64 text.
    virtual void set_secret(const VD_string& base64);
    virtual void set_secret(const unsigned char* bytes, DWORD length);
    virtual void set_key_context(const wchar_t* text);
    virtual void set_user_personal_key(bool value);
    virtual bool get_user_personal_key() const;
    // Getters answer 1 and fill the out argument when the part is present, else 0.
    virtual int get_key_guid(GUID* out) const;
    virtual int get_key_id(const HX_key_id** out) const;
    virtual int get_algorithm(VD_string& out) const;
    // The number of an algorithm text "VDxx" (two hexadecimal digits).
    virtual int get_algorithm_id(unsigned char* out) const;
    virtual int get_algorithm_description(VD_string& out) const;
    virtual int get_name(VD_string& out) const;
    virtual int get_creation_time(VD_string& out) const;
    // The stored secret itself, not a copy; length may be null.
    virtual int get_secret(const unsigned char** out, DWORD* length) const;
    virtual int get_strength(DWORD* out) const;
    virtual int get_inactivity_timeout(DWORD* out) const;
    // False when neither has a key id, or both have equal GUIDs and equal key contexts.
    virtual bool differs(const HX_encryption_key& other) const;
    // By name; a key without a name comes first.
    virtual bool less_than(const HX_encryption_key& other) const;
    virtual void clear_secret();

    // Gives the key its identifier (a copy); flag 0x08.
    void set_key_id(const HX_key_id& id);
    DWORD get_flags() const { return flags_; }

    // A new key read from a "key" element, or null (the reason is traced).
    static HX_encryption_key* get_instance(VD_xml_node* key_node);

private:
    int get_text(const VD_string& field, DWORD flag, VD_string& out) const;
    // Decodes a Base64 secret and stores it; a text that doesn't decode is traced under `trace_name`.
    void store_base64_secret(const VD_string& base64, const wchar_t* trace_name);

    // The texts are null until set (and when set to null).
    static constexpr const wchar_t* k_no_text = nullptr;
    VD_string algorithm_{k_no_text};
    DWORD strength_ = 0;
    VD_string name_{k_no_text};
    VD_string algorithm_description_{k_no_text};
    DWORD inactivity_timeout_ = 0;
    std::unique_ptr<HX_key_id> key_id_;
    VD_string creation_time_{k_no_text};
    vd::secret_bytes secret_;
    DWORD flags_ = 0;
    bool user_personal_key_ = false;
};
