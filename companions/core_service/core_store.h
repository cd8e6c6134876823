#pragma once
// The core store: the XML file from which the core service (and the driver library) answer. Its place
// is the first of: the environment variable QORLEX_CORE_STORE, the registry value CoreStore under
// HKLM\SOFTWARE\Halvorn\Ormaline, "C:\Program Files\Qorlex\core_store.xml". Key material is kept in
// "protected_secret" elements (core_secret.h); plain "secret" elements are an earlier build's form and
// are rewritten protected the first time the service reads them. See README.md.
#include "hx_encryption_keys.h"
#include "vd_string.h"
#include "vd_win.h"

class VD_xml_doc;
class VD_xml_node;

namespace core_store {

// The element names of a key's material: protected, and the plain form of an earlier build.
extern const wchar_t k_protected_secret[];
extern const wchar_t k_plain_secret[];

VD_string path();

// Loads the store into `doc`: S_OK; the file's Windows error as HRESULT when it can't be read;
// 0x8007000D when it doesn't parse or has no "core_store" element. The file is only read.
HRESULT load(VD_xml_doc* doc);

// As load, for the service's own reading: a store that still holds plain secrets is rewritten with
// them protected (and `doc` then holds the protected form). A rewrite that can't be done (no right to
// write, the store changed meanwhile, a protected secret beside them that is damaged) leaves the file
// as it is and is traced; the answer is load's.
HRESULT load_protecting(VD_xml_doc* doc);

// The "core_store" element of a loaded document, or null.
VD_xml_node* top(VD_xml_doc* doc);

// Every key element of the store that reads as a key, secrets included (unprotected in memory),
// without duplicates. A key whose protected secret does not unprotect comes without its secret, and
// the answer is then core_secret::k_damaged (traced with the key's id); the other keys are all there.
HRESULT read_keys(HX_encryption_keys& keys);
// The same from a store already loaded into `doc`.
HRESULT read_keys(VD_xml_doc* doc, HX_encryption_keys& keys);

// What registration does: gives every key without key material 32 bytes from the system's generator,
// protects every plain secret, and rewrites the store with its security (a store with nothing to change
// only gets its security). A protected secret that does not unprotect fails it with
// core_secret::k_damaged before anything is written. S_OK for a missing store.
HRESULT provision_secrets();

}  // namespace core_store
