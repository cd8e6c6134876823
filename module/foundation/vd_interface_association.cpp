/*
 * Keeps names in a linked list that grows at its head without a lock. Searches start at the head,
 * so the entry added last wins when a GUID was added twice.
 */
#include "vd_interface_association.h"

#include <cstring>
#include <cwchar>

VD_interface_association::VD_interface_association(const GUID& guid, const wchar_t* name) : guid_(guid) {
    // A null name is stored as an empty string.
    const size_t n = name ? wcslen(name) : 0;
    name_ = new wchar_t[n + 1];
    if (n) memcpy(name_, name, n * sizeof(wchar_t));
    name_[n] = 0;
}

VD_interface_association::~VD_interface_association() { delete[] name_; }

// No other thread may still use the list here.
VD_interface_association_list::~VD_interface_association_list() {
    VD_interface_association* e = head_.load();
    while (e) {
        VD_interface_association* next = e->next;
        delete e;
        e = next;
    }
}

void VD_interface_association_list::add(const GUID& guid, const wchar_t* name) {
    auto* entry = new VD_interface_association(guid, name);
    entry->next = head_.load(std::memory_order_relaxed);
    // A failed exchange puts the current head into entry->next, so the empty body just retries.
    // Release order pairs with the acquire loads in find and count.
    while (!head_.compare_exchange_weak(entry->next, entry, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

const wchar_t* VD_interface_association_list::find(const GUID& guid) const {
    for (auto* e = head_.load(std::memory_order_acquire); e; e = e->next)
        if (IsEqualGUID(e->guid(), guid)) return e->name();
    return nullptr;
}

size_t VD_interface_association_list::count(const GUID& guid) const {
    size_t n = 0;
    for (auto* e = head_.load(std::memory_order_acquire); e; e = e->next)
        if (IsEqualGUID(e->guid(), guid)) ++n;
    return n;
}

VD_interface_association_list& interface_names() {
    static VD_interface_association_list list;
    return list;
}
