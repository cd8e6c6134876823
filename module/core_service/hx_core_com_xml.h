#pragma once
// One request to, or one reply from, the core service as an XML document:
//   request:  <function name="F"><parameter name="P"><name value="V"/></parameter></function>
//   reply:    <value>..</value>, <keys>..</keys>, <extension_exemptions>.., <cloud_sync_folders>..
// The texts travel scrambled (HX_scrambler).
#include "hx_encryption_keys.h"
#include "hx_policy.h"
#include "vd_string.h"
#include "vd_win.h"

class VD_xml_doc;
class VD_xml_node;

class HX_core_com_xml {
public:
    // Raises std::bad_alloc when no document can be made.
    HX_core_com_xml();
    ~HX_core_com_xml();
    HX_core_com_xml(const HX_core_com_xml&) = delete;
    HX_core_com_xml& operator=(const HX_core_com_xml&) = delete;

    void set_function(const wchar_t* name);
    void add_parameter(const wchar_t* name, const wchar_t* value);
    // The document as text, scrambled; owned by this object until the next call. Null on failure.
    const wchar_t* get_request();
    // The document as text (beginning with U+FEFF), unscrambled; owned likewise.
    const wchar_t* get_document_text();

    // Unscrambles and loads a reply; false for a null or undecodable reply or one that does not parse.
    bool read_result(BSTR reply);
    bool get_result_string(VD_string& out);
    bool get_result_bool(BOOL* out);
    // *out receives a new list owned by the caller.
    bool get_result_keys(HX_encryption_keys** out);
    // A reply that holds no usable policy gives an empty list; these always succeed.
    bool get_result_extension_exemption_policies(HX_policies** out);
    bool get_result_cloud_sync_folder_policies(HX_policies** out);

private:
    VD_xml_node* reply_node(const wchar_t* name) const;
    void set_text(wchar_t* text);

    VD_xml_doc* doc_;
    wchar_t* text_ = nullptr;
};
