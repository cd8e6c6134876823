/*
 * Implements the lifetime and class-factory behaviour shared by the module's COM objects.
 * Construction and destruction move a process-wide count, and the DLL may unload once that count
 * is zero. An object starts with one reference, which hand_out trades for the caller's, and
 * deletes itself when the last one goes.
 */
#include "vd_com.h"

#include "vd_trace.h"

namespace {
std::atomic<long> g_objects{0};
}

VD_com::VD_com() {
    VD_trace::enter(L"VD_com::VD_com");
    ++g_objects;
}

VD_com::~VD_com() {
    VD_trace::enter(L"VD_com::~VD_com");
    --g_objects;
}

long VD_com::object_count() noexcept { return g_objects.load(); }

HRESULT VD_com::can_unload_now() noexcept { return object_count() != 0 ? S_FALSE : S_OK; }

// On success the count goes from 1 to 2 and back to 1, leaving the caller's reference. If the
// interface is refused, Release takes it from 1 to 0 and the object is deleted.
HRESULT VD_com::hand_out(VD_com* object, REFIID iid, void** out) noexcept {
    if (!object) return E_OUTOFMEMORY;
    IClassFactory* factory = object;
    const HRESULT hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
}

STDMETHODIMP VD_com::QueryInterface(REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    VD_trace::interface_request(L"VD_com::QueryInterface", 0, &riid);
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        static_cast<IClassFactory*>(this)->AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) VD_com::AddRef() noexcept {
    const LONG count = ++refs_;
    VD_trace::add_ref(L"VD_com::AddRef", this, count);
    return static_cast<ULONG>(count);
}

STDMETHODIMP_(ULONG) VD_com::Release() noexcept {
    // Kept in a local because refs_ is gone once the object has been deleted.
    const LONG count = --refs_;
    VD_trace::release(L"VD_com::Release", this, count);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

STDMETHODIMP VD_com::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept {
    VD_trace::interface_request(L"VD_com::CreateInstance", 0, &riid);
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The most-derived QueryInterface: every instance of a class object is that one object.
    return static_cast<IClassFactory*>(this)->QueryInterface(riid, ppv);
}

STDMETHODIMP VD_com::LockServer(BOOL) noexcept {
    VD_trace::enter(L"VD_com::LockServer");
    // Server locks are not counted, so only live objects hold the DLL in memory.
    return E_NOTIMPL;
}
