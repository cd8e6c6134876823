#pragma once
// The in-process COM server frame every companion shares. A companion lists its classes in a table of
// class_entry and defines `inproc_server::this_server`; the frame's exports (inproc_exports.cpp) hand out
// one class factory per request, answer DllCanUnloadNow from the server locks and the companion's live
// objects, and register or unregister every class of the table.
#include "vd_win.h"

#include <span>
#include <utility>

namespace inproc_server {

// One class of the server: its CLSID, the name its registry key carries, and how an object is made
// (a new object asked for `iid`; *out is null on failure).
struct class_entry {
    const CLSID* clsid;
    const wchar_t* name;
    HRESULT (*create)(REFIID iid, void** out) noexcept;
};

// What a companion tells the frame about itself.
struct server_definition {
    std::span<const class_entry> classes;
    // The companion's objects alive in this process.
    long (*live_objects)() noexcept;
    // Run after every class is registered (nullptr: nothing more to do); its result is the export's.
    HRESULT (*after_register)() noexcept;
};

// Defined by each companion, once.
extern const server_definition this_server;

// A new Object, born with one reference, asked for `iid`.
template <typename Object, typename... Args>
HRESULT create(REFIID iid, void** out, Args&&... args) noexcept {
    Object* object = nullptr;
    try {
        object = new Object(std::forward<Args>(args)...);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

// The module the frame was attached to (DllMain, process attach).
void attach(HMODULE module) noexcept;
HMODULE module() noexcept;

// Server locks: LockServer and every class factory alive.
void lock() noexcept;
void unlock() noexcept;
long locks() noexcept;

// The work of the exports, over a table of classes.
HRESULT get_class_object(std::span<const class_entry> classes, REFCLSID clsid, REFIID iid, void** out) noexcept;
HRESULT register_classes(std::span<const class_entry> classes) noexcept;
HRESULT unregister_classes(std::span<const class_entry> classes) noexcept;

}  // namespace inproc_server
