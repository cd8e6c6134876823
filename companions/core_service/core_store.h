#pragma once
// The core store: the XML file from which the core service (and the driver library) answer. Its place
// is the first of: the environment variable QORLEX_CORE_STORE, the registry value CoreStore under
// HKLM\SOFTWARE\Halvorn\Ormaline, "C:\Program Files\Qorlex\core_store.xml". See README.md.
#include "hx_encryption_keys.h"
#include "vd_string.h"
#include "vd_win.h"

class VD_xml_doc;
class VD_xml_node;

namespace core_store {

VD_string path();

// Loads the store into `doc`: S_OK; the file's Windows error as HRESULT when it can't be read;
// 0x8007000D when it doesn't parse or has no "core_store" element.
HRESULT load(VD_xml_doc* doc);

// The "core_store" element of a loaded document, or null.
VD_xml_node* top(VD_xml_doc* doc);

// Every key element of the store that reads as a key, secrets included, without duplicates.
HRESULT read_keys(HX_encryption_keys& keys);
// The same from a store already loaded into `doc`.
HRESULT read_keys(VD_xml_doc* doc, HX_encryption_keys& keys);

// Gives every key of the store without a "secret" 32 bytes from the system's generator and rewrites
// the store (through a temporary file that then replaces it). S_OK also when nothing was missing.
HRESULT provision_secrets();

}  // namespace core_store
