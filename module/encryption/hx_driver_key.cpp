#include "hx_driver_key.h"

namespace hx_driver_key {

HX_key_id_record view(const HX_key_id& id) {
    HX_key_id_record record{};
    record.set = id.is_set() ? 1 : 0;
    record.special = id.is_special() ? 1 : 0;
    id.get_guid(&record.guid);
    record.provider_id = const_cast<wchar_t*>(id.provider_id());
    record.key_context = const_cast<wchar_t*>(id.key_context());
    return record;
}

HX_key_id from_record(const HX_key_id_record& record) {
    HX_key_id id;
    if (record.set) {
        if (record.special)
            id.set_special();
        else if (IsEqualGUID(record.guid, HX_key_id::special_marker) || IsEqualGUID(record.guid, HX_key_id::ignored_marker))
            id.set_guid(GUID{});
        else
            id.set_guid(record.guid);
    }
    id.set_provider_id(record.provider_id);
    id.set_key_context(record.key_context);
    return id;
}

}  // namespace hx_driver_key
