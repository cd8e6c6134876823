#pragma once
// Readable names for interface and class identifiers, so trace lines print "IID_hx_automation" instead
// of a GUID. Entries are added at the front and never removed while the module is loaded.
#include "vd_win.h"

#include <atomic>

class VD_interface_association {
public:
    VD_interface_association(const GUID& guid, const wchar_t* name);
    ~VD_interface_association();
    VD_interface_association(const VD_interface_association&) = delete;
    VD_interface_association& operator=(const VD_interface_association&) = delete;

    const GUID& guid() const { return guid_; }
    const wchar_t* name() const { return name_; }
    VD_interface_association* next = nullptr;

private:
    GUID guid_;
    wchar_t* name_;
};

class VD_interface_association_list {
public:
    VD_interface_association_list() = default;
    ~VD_interface_association_list();
    VD_interface_association_list(const VD_interface_association_list&) = delete;
    VD_interface_association_list& operator=(const VD_interface_association_list&) = delete;

    // Safe against concurrent adds and finds: an entry is complete before it is published.
    void add(const GUID& guid, const wchar_t* name);
    const wchar_t* find(const GUID& guid) const;
    size_t count(const GUID& guid) const;

private:
    std::atomic<VD_interface_association*> head_{nullptr};
};

// The module-wide list.
VD_interface_association_list& interface_names();
