/*
 * Maps a key id onto the driver's flat record and back, with the table pointer left null on the
 * way out.
 */
#include "hx_driver_key.h"

namespace hx_driver_key {

HX_key_id_record view(const HX_key_id& id) {
    HX_key_id_record record{};
    record.set = id.is_set() ? 1 : 0;
    record.special = id.is_special() ? 1 : 0;
    id.get_guid(&record.guid);
    // The cast only fits the record's non-const fields; the strings stay the id's.
    record.provider_id = const_cast<wchar_t*>(id.provider_id());
    record.key_context = const_cast<wchar_t*>(id.key_context());
    return record;
}

HX_key_id from_record(const HX_key_id_record& record) {
    HX_key_id id;
    id.assign_record(record.set, record.special, record.guid, record.provider_id, record.key_context);
    return id;
}

}  // namespace hx_driver_key
