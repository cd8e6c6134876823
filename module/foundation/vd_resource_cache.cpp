/*
 * Searches the known paths under the lock and returns the module at the same index, or loads the
 * library and appends to both containers; the handle stays owned by the cache.
 */
#include "vd_resource_cache.h"

VD_resource_cache::~VD_resource_cache() {
    // Handles first, in reverse order of loading; then the paths.
    while (!modules_.empty()) modules_.pop_back();
}

HMODULE VD_resource_cache::get_module(const VD_path& path) {
    std::lock_guard<vd::srw_lock> hold(lock_);
    size_t index = 0;
    for (const VD_path& known : paths_) {
        if (known.equals(path)) return modules_[index].get();
        ++index;
    }
    vd::unique_module module(LoadLibraryW(path.get_string()));
    if (!module) return nullptr;
    // Reserving first means the last push_back cannot throw once the path is in, so both
    // containers keep the same length.
    modules_.reserve(modules_.size() + 1);
    paths_.push_back(path);
    modules_.push_back(std::move(module));
    return modules_.back().get();
}

VD_resource_cache& VD_resource_cache::instance() {
    static VD_resource_cache cache;
    return cache;
}
