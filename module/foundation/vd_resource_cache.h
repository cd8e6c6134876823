#pragma once
// The resource libraries loaded so far, kept loaded until the module unloads so that a lookup that
// missed in a file does not load it again.
#include "vd_handle.h"
#include "vd_lock.h"
#include "vd_paths.h"

#include <vector>

class VD_resource_cache {
public:
    VD_resource_cache() = default;
    ~VD_resource_cache();
    VD_resource_cache(const VD_resource_cache&) = delete;
    VD_resource_cache& operator=(const VD_resource_cache&) = delete;

    // The library at path, loaded on first use; null when it cannot be loaded (not remembered, so a
    // file installed later is found).
    HMODULE get_module(const VD_path& path);

    // The module-wide cache.
    static VD_resource_cache& instance();

private:
    // Apartment-threaded objects on different threads may look strings up at the same time.
    vd::srw_lock lock_;
    VD_paths paths_;
    std::vector<vd::unique_module> modules_;  // in the order of paths_
};
