#include "hx_encryption_keys.h"

#include "vd_trace.h"
#include "vd_xml.h"

#include <memory>
#include <unordered_set>

bool HX_encryption_keys::add_unique(const HX_encryption_key& key) {
    for (const auto& listed : *this)
        if (!listed.differs(key)) return false;
    push_back(key);
    return true;
}

std::wstring HX_encryption_keys::identity_of(const HX_encryption_key& key) {
    const HX_key_id* id = nullptr;
    if (!(key.get_flags() & HX_encryption_key::has_key_id) || !key.get_key_id(&id) || !id) return std::wstring();
    // "i", the GUID's bytes as eight characters, then "-" without a key context or "+" and the context.
    std::wstring text(1, L'i');
    const GUID& guid = id->guid_bytes();
    text.append(reinterpret_cast<const wchar_t*>(&guid), sizeof guid / sizeof(wchar_t));
    const wchar_t* context = id->key_context();
    text += context ? L'+' : L'-';
    if (context) text += context;
    return text;
}

HX_encryption_keys* HX_encryption_keys::get_instance(VD_xml_node* keys_node) {
    auto keys = std::make_unique<HX_encryption_keys>();
    if (!keys_node) return keys.release();
    // The keys listed so far by identity: a store of many keys is read in one pass.
    std::unordered_set<std::wstring> listed;
    for (VD_xml_node* node = keys_node->get_child(0, L"key"); node; node = node->get_next_sibling(L"key")) {
        std::unique_ptr<HX_encryption_key> key(HX_encryption_key::get_instance(node));
        if (!key) return nullptr;
        if (listed.insert(identity_of(*key)).second) keys->push_back(*key);
    }
    return keys.release();
}

HRESULT HX_encryption_keys::to_xml(VD_xml_node* parent, bool include_secret) const {
    if (!parent) return E_INVALIDARG;
    VD_xml_node* node = nullptr;
    try {
        // A throw leaves node null, so both kinds of failure meet in the check below.
        node = parent->add_child(L"keys");
    } catch (const std::bad_alloc&) {
    }
    if (!node) {
        VD_trace::message(L"HX_encryption_keys::to_xml", L"Inserting keys node failed\n");
        return E_OUTOFMEMORY;
    }
    for (const auto& key : *this) {
        const HRESULT hr = key.to_xml(node, include_secret);
        // Keys written before the failure stay under the "keys" element.
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}
