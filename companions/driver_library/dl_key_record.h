#pragma once
// Reading and filling key ids in the layout they cross the library's boundary with.
#include "hx_driver_library.h"

#include <string>

namespace dl_key {

// The GUID a key id stands for: its GUID when set, the special marker GUID when special; false when
// the id is null or unset.
bool guid_of(const HX_key_id_record* key, GUID& out);

// Fills set, special and the GUID as the key id's own GUID setter would: the special marker makes it
// special, the ignored marker leaves it alone, any other GUID is stored. Its texts are not touched.
void fill(HX_key_id_record* key, const GUID& guid);

// A record of the library's own, filled with `guid`; null without memory.
HX_key_id_record* allocate(const GUID& guid);
void release(HX_key_id_record* record);

// "{XXXXXXXX-...}" in upper case, and back; parse is false for malformed text.
std::string text(const GUID& guid);
bool parse(std::string_view text, GUID& out);

}  // namespace dl_key
