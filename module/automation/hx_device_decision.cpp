#include "hx_device_decision.h"

#include "hx_core_com.h"
#include "vd_guid.h"
#include "vd_string.h"
#include "vd_trace.h"
#include "vd_xml.h"

#include <cwchar>
#include <memory>

namespace {

constexpr wchar_t k_name[] = L"HX_automation_impl::is_device_protected_by_encryption";

HRESULT decided(const wchar_t* text, HRESULT result) {
    VD_trace::message(k_name, text);
    return result;
}

HRESULT failed(HRESULT hr) {
    VD_trace::error(k_name, static_cast<DWORD>(hr));
    return hr;
}

// Without this deleter unique_ptr would call delete on the document; it has to be given back
// through its own release().
struct doc_release {
    void operator()(VD_xml_doc* doc) const { doc->release(); }
};

// The exemption list of the policy document: the first "device_id" fragment found inside the device id
// exempts the device.
HRESULT decide_by_exemptions(const VD_string& policies, const wchar_t* device_id) {
    std::unique_ptr<VD_xml_doc, doc_release> doc(create_xml_doc());
    if (!doc) throw std::bad_alloc();
    if (!doc->load_string(policies.get_string())) return decided(L"Unable to read policies!\n", E_FAIL);
    VD_xml_node* root = doc->get_root();
    if (!root) return decided(L"Unable to interpret policies!\n", E_FAIL);
    VD_xml_node* exemptions = root->select_path(L"policies/stick_exemptions");
    if (!exemptions) return decided(L"Encryption policy + no stick_exemptions found --> Encrypted.\n", S_OK);
    // A missing device id is one that no fragment but the empty one occurs in.
    const wchar_t* id = device_id ? device_id : L"";
    for (VD_xml_node* fragment = exemptions->get_child(0, L"device_id"); fragment;
         fragment = fragment->get_next_sibling(L"device_id")) {
        const wchar_t* value = fragment->get_value();
        if (value && wcsstr(id, value)) {
            VD_trace::message(k_name, L"Stick is exempted by matching '%s' --> Not encrypted.\n", value);
            return S_FALSE;
        }
    }
    return decided(L"Encryption policy + no matching stick_exemptions --> Encrypted.\n", S_OK);
}

}  // namespace

namespace HX_device_decision {

HRESULT is_device_protected(const wchar_t* device_id) {
    VD_trace::enter(k_name, 0, L"%s", device_id ? device_id : L"");
    HX_core_com core(0);

    BOOL controlled = FALSE;
    HRESULT hr = core.get_policy_value(L"enable_removable_media_control", &controlled);
    if (FAILED(hr)) return failed(hr);
    if (!controlled) return decided(L"Removable media is NOT controlled at all --> Not encrypted.\n", S_FALSE);

    VD_string key;
    hr = core.get_policy_value(L"removable_media_key", key);
    if (FAILED(hr)) return failed(hr);
    if (key == L"decrypted") return decided(L"Removable media set to be decrypted --> Not encrypted.\n", S_FALSE);
    // Going on takes either a non-null GUID or the word "default_local_key". The word is tested
    // separately so that it passes even when its conversion yields a null GUID.
    if (VD_guid(key.get_string()).is_null() && !(key == L"default_local_key")) {
        VD_trace::message(k_name, L"Removable media key set to '%s' --> Not encrypted.\n",
                          key.get_string() ? key.get_string() : L"");
        return S_FALSE;
    }

    VD_string policies;
    hr = core.get_policies(policies);
    if (hr != S_OK) return failed(hr);
    return decide_by_exemptions(policies, device_id);
}

}  // namespace HX_device_decision
