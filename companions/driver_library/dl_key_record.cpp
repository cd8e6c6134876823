#include "dl_key_record.h"

#include "vd_guid.h"

#include <new>

namespace dl_key {

bool guid_of(const HX_key_id_record* key, GUID& out) {
    if (!key || !key->set) return false;
    out = key->special ? HX_special_key_guid : key->guid;
    return true;
}

void fill(HX_key_id_record* key, const GUID& guid) {
    if (IsEqualGUID(guid, HX_ignored_key_guid)) return;
    key->set = 1;
    if (IsEqualGUID(guid, HX_special_key_guid)) {
        key->special = 1;
        key->guid = GUID{};
    } else {
        key->special = 0;
        key->guid = guid;
    }
}

HX_key_id_record* allocate(const GUID& guid) {
    auto* record = new (std::nothrow) HX_key_id_record{};
    if (record) fill(record, guid);
    return record;
}

void release(HX_key_id_record* record) {
    if (!record) return;
    // Both texts are freed with delete[], so whoever sets them must allocate them with new[].
    delete[] record->provider_id;
    delete[] record->key_context;
    delete record;
}

std::string text(const GUID& guid) {
    return VD_guid(guid).get_ansi_string();
}

bool parse(std::string_view text, GUID& out) {
    if (text.size() != 38) return false;
    const std::wstring wide(text.begin(), text.end());
    const VD_guid parsed(wide.c_str());
    if (parsed.is_null() && text != "{00000000-0000-0000-0000-000000000000}") return false;
    out = *parsed.get_guid();
    return true;
}

}  // namespace dl_key
