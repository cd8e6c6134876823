// The DLL's entry points: the tag service's class object and its registration under
// HKLM\SOFTWARE\Classes\CLSID.
#include "ts_service.h"
#include "vd_guid.h"
#include "vd_handle.h"

#include <atomic>
#include <new>
#include <string>
#include <vector>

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

std::wstring class_key() {
    return std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + VD_guid(CLSID_QOR_tag_service).get_string();
}

LONG set_value(const std::wstring& path, const wchar_t* name, const std::wstring& data) {
    vd::unique_hkey key;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                              nullptr, key.put(), nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    return RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

HRESULT uninstall() {
    const LONG rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, class_key().c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
}

HRESULT install() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD got = GetModuleFileNameW(g_module, path.data(), static_cast<DWORD>(path.size()));
        if (got == 0) return HRESULT_FROM_WIN32(GetLastError());
        if (got < path.size()) break;
        path.resize(path.size() * 2);
    }
    const std::wstring key = class_key();
    LONG rc = set_value(key, nullptr, L"Qorlex data-loss-prevention tag service");
    if (rc == ERROR_SUCCESS) rc = set_value(key + L"\\InprocServer32", nullptr, path.data());
    if (rc == ERROR_SUCCESS) rc = set_value(key + L"\\InprocServer32", L"ThreadingModel", L"Both");
    if (rc != ERROR_SUCCESS) {
        uninstall();
        return HRESULT_FROM_WIN32(rc);
    }
    return S_OK;
}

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
    try {
        return install();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
    try {
        return uninstall();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}
