#pragma once
// What the attachment suites share: a core store of their own (keys, the explicit-encryption policy),
// the driver library for files on the protected volume, tags through the tag service, and documents
// read back with the XML model.
#include "product_state.h"
#include "hx_attachment_xml.h"
#include "driver_support.h"
#include "hx_driver_library.h"
#include "registry_sandbox.h"
#include "tag_support.h"
#include "test_support.h"

#include <string>
#include <vector>

namespace attachment_testing {

// Keys of the store: k1, k2 and k3 are the user's; k_absent is nobody's.
extern const GUID k1, k2, k3, k_absent;
std::wstring text(const GUID& g);

// The process's core store: a file of this test's own, named by QORLEX_CORE_STORE.
class core_store {
public:
    core_store();
    // Rewrites the store with these keys, the "allow_explicit_encrypt" policy and any further sections.
    void set(const std::vector<GUID>& keys, bool allow_explicit_encrypt, const std::string& more = "");

private:
    testing_support::core_store_file store_;
};

// The driver library, created through COM.
inline vd::com_ptr<HX_driver_library_i> driver() { return testing_support::driver_library(); }
// Creates a file on the protected volume encrypted under `key`.
void write_encrypted(const std::wstring& path, const GUID& key, const std::string& content);
// The key the driver reports for a file; GUID_NULL when it is not encrypted.
using testing_support::file_key;

// Tags through the tag service: a block of records "name=value".
using testing_support::get_tags;
using testing_support::set_tags;
using testing_support::tag_block;

// An attachment document read with the XML model as a whole.
hx_attachment_xml::doc_ptr load_document(const std::wstring& path);
void save_document(VD_xml_doc* doc, const std::wstring& path);
// The element at a path of names from the document's top ("Attachment/Header/Keys").
VD_xml_node* at(VD_xml_doc* doc, const wchar_t* path);
std::vector<unsigned char> decode(const wchar_t* base64);
std::wstring encode(const std::vector<unsigned char>& bytes);

// `n` bytes of a fixed pseudo-random sequence: content that does not compress.
std::string random_content(size_t n, unsigned seed);

// The entries of a folder (names only).
std::vector<std::wstring> list_folder(const std::wstring& folder);

}  // namespace attachment_testing
