/*
 * Stores a key identifier and owns its two texts. Copy construction and assignment both go through
 * assign_record, while set_guid interprets the marker GUIDs; get_guid gives out a GUID only for an
 * identifier that is set and not special.
 */
#include "hx_key_id.h"

#include <cstring>
#include <new>

const GUID HX_key_id::special_marker = {0x9670BF2B, 0xDAB0, 0x4198, {0x00, 0x00, 0, 0, 0, 0, 0, 0}};
const GUID HX_key_id::ignored_marker = {0x9670BF2B, 0xDAB0, 0x4198, {0x05, 0x00, 0, 0, 0, 0, 0, 0}};
const GUID HX_key_id::no_previous_key = {0x9670BF2B, 0xDAB0, 0x4198, {0x01, 0x00, 0, 0, 0, 0, 0, 0}};

namespace {
bool is_marker(const GUID& g) {
    return IsEqualGUID(g, HX_key_id::special_marker) || IsEqualGUID(g, HX_key_id::ignored_marker);
}
}  // namespace

// The fields start out null by their initializers, so replace_text has nothing to free here.
HX_key_id::HX_key_id(const HX_key_id& other) {
    assign_record(other.set_, other.special_, other.guid_, other.provider_id_, other.key_context_);
}

HX_key_id& HX_key_id::operator=(const HX_key_id& other) {
    if (this != &other) assign_record(other.set_, other.special_, other.guid_, other.provider_id_, other.key_context_);
    return *this;
}

HX_key_id::~HX_key_id() { clear(); }

void HX_key_id::assign_record(DWORD set, DWORD special, const GUID& guid, const wchar_t* provider_id,
                              const wchar_t* key_context) {
    replace_text(provider_id_, provider_id);
    replace_text(key_context_, key_context);
    set_ = set;
    special_ = special;
    // A marker is never stored as a GUID by this route; the flags above still come from the record
    // unchanged.
    guid_ = is_marker(guid) ? GUID{} : guid;
}

void HX_key_id::replace_text(wchar_t*& field, const wchar_t* text) {
    // The copy is made before the old text is freed, so passing a field's own text works and a
    // throw leaves the field intact.
    wchar_t* copy = text ? VD_string(text).duplicate() : nullptr;
    delete[] field;
    field = copy;
}

void HX_key_id::set_special() {
    set_ = 1;
    special_ = 1;
}

void HX_key_id::set_provider_id(const wchar_t* text) { replace_text(provider_id_, text); }
void HX_key_id::set_key_context(const wchar_t* text) { replace_text(key_context_, text); }

GUID* HX_key_id::get_guid_pointer() { return &guid_; }

int HX_key_id::get_guid(GUID* out) const {
    if (!set_ || special_) return 0;
    if (out) *out = guid_;
    return 1;
}

bool HX_key_id::is_special() const { return set_ && special_; }

int HX_key_id::get_provider_id(VD_string& out) const {
    if (!provider_id_) return 0;
    out = provider_id_;
    return 1;
}

int HX_key_id::get_key_context(VD_string& out) const {
    if (!key_context_) return 0;
    out = key_context_;
    return 1;
}

int HX_key_id::clone(HX_key_id** out) const {
    if (!out) return 0;
    *out = nullptr;
    try {
        auto* copy = new HX_key_id;
        // A special identifier is cloned as its flags alone: GUID zero, both texts null.
        if (is_special())
            copy->set_special();
        else
            *copy = *this;
        *out = copy;
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

void HX_key_id::clear() {
    delete[] provider_id_;
    delete[] key_context_;
    provider_id_ = key_context_ = nullptr;
    set_ = special_ = 0;
    guid_ = GUID{};
}

void HX_key_id::set_guid(const GUID& guid) {
    // Returns before touching anything, so an earlier GUID and its flags survive.
    if (IsEqualGUID(guid, ignored_marker)) return;
    if (IsEqualGUID(guid, special_marker)) {
        guid_ = GUID{};
        set_special();
        return;
    }
    guid_ = guid;
    set_ = 1;
    special_ = 0;
}

// Flags and texts don't count, so an unset identifier equals one that set_guid made special: both
// hold a zero GUID.
bool HX_key_id::operator==(const HX_key_id& other) const { return std::memcmp(&guid_, &other.guid_, sizeof guid_) == 0; }
