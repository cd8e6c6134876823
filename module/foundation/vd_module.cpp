/*
 * Holds one instance handle in an atomic and answers with the program's own until one is stored.
 */
#include "vd_module.h"

#include <atomic>

namespace {
std::atomic<HINSTANCE> g_instance{nullptr};
}

HINSTANCE get_module_instance() {
    HINSTANCE h = g_instance.load();
    return h ? h : GetModuleHandleW(nullptr);
}

void set_module_instance(HINSTANCE instance) { g_instance.store(instance); }
