#include "module_entries.h"

#include "clipboard_formats.h"
#include "hx_automation_dlp_impl.h"
#include "hx_automation_entry.h"
#include "hx_automation_impl.h"
#include "hx_identifiers.h"
#include "vd_com.h"
#include "vd_com_boundary.h"
#include "vd_interface_association.h"
#include "vd_module.h"
#include "vd_trace.h"

#include <atomic>
#include <mutex>
#include <new>

namespace {

std::atomic<system_metrics_function> g_metrics{&GetSystemMetrics};

// Both clipboard formats exist before DllMain returns: they are registered with the static objects.
const bool g_formats_registered = (register_clipboard_formats(), true);

struct named_id {
    const GUID* id;
    const wchar_t* name;
    std::once_flag once;
};

named_id g_interface_ids[] = {
    {&IID_HX_automation_i, L"IID_hx_automation", {}},
    {&IID_HX_automation_dlp_i, L"IID_hx_automation_dlp", {}},
    {&IID_HX_automation_ex_i, L"IID_hx_automation_ex", {}},
    {&IID_HX_automation_ex2_i, L"IID_hx_automation_ex2", {}},
    {&IID_HX_automation_ex3_i, L"IID_hx_automation_ex3", {}},
    {&IID_HX_automation_ex4_i, L"IID_hx_automation_ex4", {}},
    {&IID_HX_automation_ex5_i, L"IID_hx_automation_ex5", {}},
};
named_id g_class_automation{&CLSID_HxAutomation, L"CLSID_hx_automation", {}};
named_id g_class_dlp{&CLSID_HxAutomationDlp, L"CLSID_hx_automation_dlp", {}};

void register_once(named_id& entry) {
    std::call_once(entry.once, [&] { interface_names().add(*entry.id, entry.name); });
}

}  // namespace

void set_system_metrics_function(system_metrics_function f) { g_metrics.store(f ? f : &GetSystemMetrics); }

void register_interface_names() {
    for (auto& entry : g_interface_ids) register_once(entry);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    (void)g_formats_registered;
    set_module_instance(instance);
    if (g_metrics.load()(SM_CLEANBOOT) == 1) {
        VD_trace::enter(L"DllMain", 0, L"Exiting because of SafeMode!");
        return FALSE;
    }
    return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
    return vd::com_boundary(L"DllGetClassObject", [&]() -> HRESULT {
        if (!out) return E_POINTER;
        *out = nullptr;
        register_interface_names();
        VD_com* object = nullptr;
        bool matched = false;
        if (IsEqualCLSID(clsid, CLSID_HxAutomation)) {
            matched = true;
            register_once(g_class_automation);
            object = new (std::nothrow) HX_automation_impl();
        } else if (IsEqualCLSID(clsid, CLSID_HxAutomationDlp)) {
            matched = true;
            register_once(g_class_dlp);
            object = new (std::nothrow) HX_automation_dlp_impl();
        }
        VD_trace::interface_request(L"DllGetClassObject", 0, &clsid);
        if (!matched) return CLASS_E_CLASSNOTAVAILABLE;
        if (!object) return E_OUTOFMEMORY;
        IClassFactory* factory = object;
        const HRESULT hr = factory->QueryInterface(iid, out);
        factory->Release();
        return hr;
    });
}

extern "C" HRESULT WINAPI DllCanUnloadNow() { return VD_com::object_count() != 0 ? S_FALSE : S_OK; }

extern "C" HRESULT WINAPI DllRegisterServer() {
    return vd::com_boundary(L"DllRegisterServer", []() -> HRESULT {
        VD_trace::enter(L"DllRegisterServer");
        HX_automation_entry entries;
        return entries.install() != 0 ? E_UNEXPECTED : S_OK;
    });
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
    return vd::com_boundary(L"DllUnregisterServer", []() -> HRESULT {
        HX_automation_entry entries;
        return entries.uninstall() != 0 ? E_UNEXPECTED : S_OK;
    });
}
