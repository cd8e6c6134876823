#pragma once
// The keys the core service hands out, in the order read, without duplicates (keys that don't differ).
#include "hx_encryption_key.h"

#include <string>
#include <vector>

class HX_encryption_keys : public std::vector<HX_encryption_key> {
public:
    HX_encryption_keys() = default;
    virtual ~HX_encryption_keys() = default;

    // Adds a "keys" element under the parent holding every key; the first failure is returned.
    virtual HRESULT to_xml(VD_xml_node* parent, bool include_secret) const;

    // Appends a copy unless a key that doesn't differ from it is already listed; true when appended.
    bool add_unique(const HX_encryption_key& key);
    // A text that two keys share exactly when neither differs from the other: add_unique's test through
    // a hash, for lists too long to compare each key with every listed one.
    static std::wstring identity_of(const HX_encryption_key& key);

    // A new list from the "key" children of the node (an empty one for a null node), or null when any
    // key can't be read.
    static HX_encryption_keys* get_instance(VD_xml_node* keys_node);
};
