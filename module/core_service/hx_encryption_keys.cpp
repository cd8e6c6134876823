/*
 * Reads and writes the list of keys, leaving each element to HX_encryption_key; reading goes
 * through add_unique, so the first of several equal keys wins.
 */
#include "hx_encryption_keys.h"

#include "vd_trace.h"
#include "vd_xml.h"

#include <memory>

bool HX_encryption_keys::add_unique(const HX_encryption_key& key) {
    for (const auto& listed : *this)
        if (!listed.differs(key)) return false;
    push_back(key);
    return true;
}

HX_encryption_keys* HX_encryption_keys::get_instance(VD_xml_node* keys_node) {
    auto keys = std::make_unique<HX_encryption_keys>();
    if (!keys_node) return keys.release();
    for (int i = 0;; ++i) {
        VD_xml_node* node = keys_node->get_child(i, L"key");
        if (!node) break;
        std::unique_ptr<HX_encryption_key> key(HX_encryption_key::get_instance(node));
        // One unreadable key discards the whole list, and the keys read so far are freed with it.
        if (!key) return nullptr;
        keys->add_unique(*key);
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
