// The DLL's entry points: the tag service's class object and its registration under
// HKLM\SOFTWARE\Classes\CLSID.
#include "inproc_registration.h"
#include "ts_service.h"

#include <atomic>
#include <new>

namespace {

std::atomic<long> g_locks{0};
HMODULE g_module = nullptr;

class TS_class_factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // The class object is static: it lives as long as the DLL.
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return 2; }
    ULONG STDMETHODCALLTYPE Release() noexcept override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) noexcept override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        TS_service* service = nullptr;
        try {
            service = new TS_service;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        const HRESULT hr = service->QueryInterface(iid, out);
        service->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) noexcept override {
        if (lock)
            ++g_locks;
        else
            --g_locks;
        return S_OK;
    }
};

TS_class_factory g_factory;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_QOR_tag_service)) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, out);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() {
    return TS_service::live_objects() == 0 && g_locks.load() == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT WINAPI DllRegisterServer() {
    return inproc_registration::install(g_module, CLSID_QOR_tag_service, L"Qorlex data-loss-prevention tag service");
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
    return inproc_registration::uninstall(CLSID_QOR_tag_service);
}
