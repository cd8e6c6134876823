#pragma once
// Key ids as they cross the driver library's boundary (HX_key_id_record) and back.
#include "hx_driver_library.h"
#include "hx_key_id.h"

namespace hx_driver_key {

// The record the driver reads for a key id the module passes in. Its texts are borrowed from `id`,
// so the record must not outlive it.
HX_key_id_record view(const HX_key_id& id);

// A key id from a record the driver filled or handed out, taken as the key id's own copy takes another:
// the flags as given, the GUID unless it is one of the two marker GUIDs, both texts duplicated.
HX_key_id from_record(const HX_key_id_record& record);

}  // namespace hx_driver_key
