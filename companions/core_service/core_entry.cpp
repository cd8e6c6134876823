// Entry points of QorlexCore.dll: class objects for the two core classes, unloading, registration.
#include "core_object.h"
#include "core_store.h"
#include "vd_guid.h"
#include "vd_handle.h"

#include <new>
#include <string>

namespace {

HMODULE g_module = nullptr;
std::atomic<long> g_live{0};

struct class_entry {
    const CLSID* clsid;
    const IID* iid;
    core_class cls;
    const wchar_t* name;
};

const class_entry g_classes[] = {
    {&CLSID_HxCoreCom, &IID_HX_core_disp_i, core_class::user, L"HxCoreCom"},
    {&CLSID_HxCoreService, &IID_HX_core_service_disp_i, core_class::service, L"HxCoreService"},
};

const class_entry* find_class(REFCLSID clsid) {
    for (const auto& entry : g_classes)
        if (IsEqualCLSID(clsid, *entry.clsid)) return &entry;
    return nullptr;
}

HRESULT create_object(const class_entry& entry, REFIID riid, void** ppv) {
    IUnknown* object = nullptr;
    if (entry.cls == core_class::user)
        object = new (std::nothrow) core_object<HX_core_disp_i>(*entry.iid, entry.cls);
    else
        object = new (std::nothrow) core_object<HX_core_service_disp_i>(*entry.iid, entry.cls);
    if (!object) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

class class_factory final : public IClassFactory {
public:
    explicit class_factory(const class_entry& entry) : entry_(entry) { core_module::lock(); }
    ~class_factory() { core_module::unlock(); }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() noexcept override { return static_cast<ULONG>(++refs_); }
    STDMETHODIMP_(ULONG) Release() noexcept override {
        const LONG count = --refs_;
        if (count == 0) delete this;
        return static_cast<ULONG>(count);
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return create_object(entry_, riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL lock) noexcept override {
        if (lock)
            core_module::lock();
        else
            core_module::unlock();
        return S_OK;
    }

private:
    std::atomic<LONG> refs_{1};
    const class_entry& entry_;
};

std::wstring module_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(g_module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring class_key(const class_entry& entry) {
    return std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + VD_guid(*entry.clsid).get_string();
}

LONG set_string(HKEY key, const wchar_t* name, const std::wstring& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

LONG register_class(const class_entry& entry, const std::wstring& server) {
    vd::unique_hkey key, inproc;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, class_key(entry).c_str(), 0, nullptr, 0,
                              KEY_WRITE | KEY_WOW64_64KEY, nullptr, key.put(), nullptr);
    if (rc == ERROR_SUCCESS) rc = set_string(key.get(), nullptr, entry.name);
    if (rc == ERROR_SUCCESS)
        rc = RegCreateKeyExW(key.get(), L"InprocServer32", 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr,
                             inproc.put(), nullptr);
    if (rc == ERROR_SUCCESS) rc = set_string(inproc.get(), nullptr, server);
    // The objects keep no state, so callers of every apartment may hold them directly.
    if (rc == ERROR_SUCCESS) rc = set_string(inproc.get(), L"ThreadingModel", L"Both");
    return rc;
}

}  // namespace

namespace core_module {
void lock() noexcept { ++g_live; }
void unlock() noexcept { --g_live; }
long count() noexcept { return g_live.load(); }
}  // namespace core_module

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const class_entry* entry = find_class(clsid);
    if (!entry) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) class_factory(*entry);
    if (!factory) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
}

HRESULT WINAPI DllCanUnloadNow() { return core_module::count() == 0 ? S_OK : S_FALSE; }

// Registers both classes, then gives every key of the store that has no key material its own.
HRESULT WINAPI DllRegisterServer() {
    const std::wstring server = module_path();
    if (server.empty()) return HRESULT_FROM_WIN32(GetLastError());
    for (const auto& entry : g_classes) {
        const LONG rc = register_class(entry, server);
        if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    }
    return core_store::provision_secrets();
}

// The installation step without registration (regsvr32 /n /i): the store's keys get their material, and
// no class key is written, for a product used through its assembly manifest. Uninstalling keeps the store.
HRESULT WINAPI DllInstall(BOOL install, LPCWSTR) {
    return install ? core_store::provision_secrets() : S_OK;
}

HRESULT WINAPI DllUnregisterServer() {
    HRESULT result = S_OK;
    for (const auto& entry : g_classes) {
        const LONG rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, class_key(entry).c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) result = HRESULT_FROM_WIN32(rc);
    }
    return result;
}

}  // extern "C"
