/*
 * Serves class factories out of a class table and keeps the lock count that helps decide whether
 * the DLL may unload. get_class_object finds the entry for a CLSID and wraps it in a
 * class_factory, whose CreateInstance calls the entry's create function. Living factories and
 * LockServer calls share one atomic counter. attach must run before register_classes, which passes
 * the stored module on to the registry code.
 */
#include "inproc_server.h"

#include "inproc_registration.h"

#include <atomic>
#include <new>

namespace inproc_server {

namespace {

HMODULE g_module = nullptr;
std::atomic<long> g_locks{0};

// The class object of one class of the table; it keeps the server locked while it lives.
class class_factory final : public IClassFactory {
public:
    explicit class_factory(const class_entry& entry) : entry_(entry) { lock(); }
    ~class_factory() { unlock(); }
    class_factory(const class_factory&) = delete;
    class_factory& operator=(const class_factory&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return static_cast<ULONG>(++refs_); }
    ULONG STDMETHODCALLTYPE Release() noexcept override {
        const long count = --refs_;
        // The destructor also gives up the factory's server lock.
        if (count == 0) delete this;
        return static_cast<ULONG>(count);
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) noexcept override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return entry_.create(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL locked) noexcept override {
        if (locked)
            lock();
        else
            unlock();
        return S_OK;
    }

private:
    std::atomic<long> refs_{1};
    // Refers into the table that the caller's span views, so the table must outlive the factory.
    const class_entry& entry_;
};

}  // namespace

void attach(HMODULE module) noexcept { g_module = module; }
HMODULE module() noexcept { return g_module; }

void lock() noexcept { ++g_locks; }
void unlock() noexcept { --g_locks; }
long locks() noexcept { return g_locks.load(); }

HRESULT get_class_object(std::span<const class_entry> classes, REFCLSID clsid, REFIID iid, void** out) noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    for (const class_entry& entry : classes) {
        if (!IsEqualCLSID(clsid, *entry.clsid)) continue;
        auto* factory = new (std::nothrow) class_factory(entry);
        if (!factory) return E_OUTOFMEMORY;
        const HRESULT hr = factory->QueryInterface(iid, out);
        // Drops the creating reference: after a successful QueryInterface the count goes from 2 to
        // 1 and the caller owns it; after a failed one it goes from 1 to 0 and the factory is
        // deleted.
        factory->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT register_classes(std::span<const class_entry> classes) noexcept {
    for (const class_entry& entry : classes) {
        const HRESULT hr = inproc_registration::install(g_module, *entry.clsid, entry.name);
        // Stops at the first failure; classes registered before it keep their entries.
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT unregister_classes(std::span<const class_entry> classes) noexcept {
    HRESULT result = S_OK;
    for (const class_entry& entry : classes) {
        const HRESULT hr = inproc_registration::uninstall(*entry.clsid);
        // Carries on so that the remaining classes are still removed; of several failures the last
        // is returned.
        if (FAILED(hr)) result = hr;
    }
    return result;
}

}  // namespace inproc_server
