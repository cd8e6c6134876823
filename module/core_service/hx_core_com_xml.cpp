/*
 * Builds a request document and hands it out as scrambled text, or unscrambles a reply into the
 * same kind of document and reads typed results from it. A request needs set_function, then
 * add_parameter, then get_request; a reply needs read_result before the readers. Both text getters
 * store their result in one shared buffer, so each call invalidates the pointer returned before.
 * Running out of memory while scrambling or unscrambling is thrown as std::bad_alloc, while other
 * failures come back as null or false.
 */
#include "hx_core_com_xml.h"

#include "hx_scrambler.h"
#include "vd_trace.h"
#include "vd_xml.h"

#include <memory>
#include <new>

HX_core_com_xml::HX_core_com_xml() : doc_(create_xml_doc()) {
    // Throwing here means the destructor never runs for a missing document, so the other methods
    // use doc_ without testing it.
    if (!doc_) throw std::bad_alloc();
}

HX_core_com_xml::~HX_core_com_xml() {
    doc_->release();
    HX_scrambler::free_text(text_);
}

void HX_core_com_xml::set_text(wchar_t* text) {
    HX_scrambler::free_text(text_);
    text_ = text;
}

void HX_core_com_xml::set_function(const wchar_t* name) {
    doc_->create();
    VD_xml_node* function = doc_->get_root()->add_child(L"function");
    function->set_attribute(L"name", name);
}

// Without a function element under the root the parameter is silently dropped.
void HX_core_com_xml::add_parameter(const wchar_t* name, const wchar_t* value) {
    VD_xml_node* root = doc_->get_root();
    VD_xml_node* function = root ? root->get_child(0, L"function") : nullptr;
    if (!function) return;
    VD_xml_node* parameter = function->add_child(L"parameter");
    parameter->set_attribute(L"name", name);
    parameter->add_child(L"name")->set_attribute(L"value", value);
}

const wchar_t* HX_core_com_xml::get_request() {
    wchar_t* plain = doc_->save_string();
    wchar_t* scrambled = nullptr;
    const HRESULT hr = HX_scrambler::scramble(plain, &scrambled);
    // Freed before hr is examined, so the throw below can't leak the plain text.
    doc_->free_string(plain);
    if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
    // Any other failure stores null, which also discards the text of an earlier call.
    set_text(SUCCEEDED(hr) ? scrambled : nullptr);
    return text_;
}

const wchar_t* HX_core_com_xml::get_document_text() {
    wchar_t* plain = doc_->save_string();
    // A copy this object owns, so the caller's text outlives no document function.
    wchar_t* copy = plain ? VD_string(plain).duplicate() : nullptr;
    // The document's buffer goes back through free_string, whereas text_ is released by
    // HX_scrambler::free_text, so the two must not be swapped.
    doc_->free_string(plain);
    set_text(copy);
    return text_;
}

bool HX_core_com_xml::read_result(BSTR reply) {
    if (!reply) return false;
    wchar_t* plain = nullptr;
    // The length comes from the BSTR's own prefix, not from a search for a terminator.
    const HRESULT hr = HX_scrambler::unscramble(reply, SysStringLen(reply), &plain);
    if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
    if (FAILED(hr)) {
        VD_trace::message(L"HX_core_com_xml::read_result", L"Error decoding result string!\n");
        return false;
    }
    // The outcome is kept in a variable so that the plain text is freed whether or not it parsed.
    const int loaded = doc_->load_string(plain);
    HX_scrambler::free_text(plain);
    return loaded != 0;
}

// Finds the first child of that name. Null stands for a missing root as well as a missing child;
// the policy readers rely on this, since their caller runs them even after read_result has failed.
VD_xml_node* HX_core_com_xml::reply_node(const wchar_t* name) const {
    VD_xml_node* root = doc_->get_root();
    return root ? root->get_child(0, name) : nullptr;
}

bool HX_core_com_xml::get_result_string(VD_string& out) {
    VD_xml_node* value = reply_node(L"value");
    if (!value) {
        VD_trace::message(L"HX_core_com_xml::get_result_string", L"Unable to find value node!\n");
        return false;
    }
    out = value->get_value();
    return true;
}

bool HX_core_com_xml::get_result_bool(BOOL* out) {
    VD_xml_node* value = reply_node(L"value");
    if (!value) {
        VD_trace::message(L"HX_core_com_xml::get_result_bool", L"Unable to find value node!\n");
        return false;
    }
    const VD_string text(value->get_value());
    if (text.equals_no_case(L"true") || text.equals_no_case(L"1")) {
        *out = TRUE;
        return true;
    }
    if (text.equals_no_case(L"false") || text.equals_no_case(L"0")) {
        *out = FALSE;
        return true;
    }
    // Text such as "2" or "yes" ends here, with *out left untouched.
    VD_trace::message(L"HX_core_com_xml::get_result_bool", L"Return value is not of type BOOL!\n");
    return false;
}

bool HX_core_com_xml::get_result_keys(HX_encryption_keys** out) {
    VD_xml_node* keys = reply_node(L"keys");
    if (!keys) {
        VD_trace::message(L"HX_core_com_xml::get_result_keys", L"Unable to find any keys node!\n");
        return false;
    }
    // A null list means the node could not be used; *out is then not written, so the caller has
    // nothing to delete.
    HX_encryption_keys* list = HX_encryption_keys::get_instance(keys);
    if (!list) {
        VD_trace::enter(L"HX_core_com_xml::get_result_keys", 0, L"Keys node contained illegal XML!\n");
        return false;
    }
    *out = list;
    return true;
}

namespace {

// A missing node and a null from the reader both end in a fresh empty list, so *out is never null
// on return and the caller owns it either way. Only the missing node is traced here.
template <typename Reader>
bool read_policies(VD_xml_node* node, const wchar_t* reader, const wchar_t* missing, Reader read, HX_policies** out) {
    if (!node) VD_trace::message(reader, missing);
    HX_policies* list = node ? read(node) : nullptr;
    *out = list ? list : new HX_policies;
    return true;
}

}  // namespace

bool HX_core_com_xml::get_result_extension_exemption_policies(HX_policies** out) {
    return read_policies(reply_node(L"extension_exemptions"), L"HX_core_com_xml::get_result_extension_exemption_policies",
                         L"Unable to find any extension exemption policies node!\n",
                         HX_policies::get_extension_exemption_policies, out);
}

bool HX_core_com_xml::get_result_cloud_sync_folder_policies(HX_policies** out) {
    return read_policies(reply_node(L"cloud_sync_folders"), L"HX_core_com_xml::get_result_cloud_sync_folder_policies",
                         L"Unable to find any cloud sync folder policies node!\n",
                         HX_policies::get_cloud_sync_folder_policies, out);
}
