/*
 * Connects the DLL to Windows and COM: it refuses to load in a fail-safe boot, creates the
 * requested class object and passes registration on to HX_automation_entry. A class request first
 * adds the readable identifier names, then builds the object and hands it out through VD_com,
 * whose live-object count later decides whether the DLL may unload. The name tables and the
 * replaceable metrics function are shared by the whole process.
 */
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
#include <new>

namespace {

// Atomic, so a replacement can be stored while another thread reads it.
std::atomic<system_metrics_function> g_metrics{&GetSystemMetrics};

// Both clipboard formats exist before DllMain returns: they are registered with the static objects.
const bool g_formats_registered = (register_clipboard_formats(), true);

// Each name is added once per load. The one-time step is the system's (a static INIT_ONCE holds no
// resource), not the C++ runtime's call_once, which needs per-thread state of the threading library.
struct named_id {
    // Both pointers are borrowed and have to outlive the entry; the tables below point at
    // constants and literals.
    const GUID* id;
    const wchar_t* name;
    INIT_ONCE once;
};

named_id g_interface_ids[] = {
    {&IID_HX_automation_i, L"IID_hx_automation", INIT_ONCE_STATIC_INIT},
    {&IID_HX_automation_dlp_i, L"IID_hx_automation_dlp", INIT_ONCE_STATIC_INIT},
    {&IID_HX_automation_ex_i, L"IID_hx_automation_ex", INIT_ONCE_STATIC_INIT},
    {&IID_HX_automation_ex2_i, L"IID_hx_automation_ex2", INIT_ONCE_STATIC_INIT},
    {&IID_HX_automation_ex3_i, L"IID_hx_automation_ex3", INIT_ONCE_STATIC_INIT},
    {&IID_HX_automation_ex4_i, L"IID_hx_automation_ex4", INIT_ONCE_STATIC_INIT},
    {&IID_HX_automation_ex5_i, L"IID_hx_automation_ex5", INIT_ONCE_STATIC_INIT},
};
// The class names stay out of the table above because each is added only when its own class is
// requested.
named_id g_class_automation{&CLSID_HxAutomation, L"CLSID_hx_automation", INIT_ONCE_STATIC_INIT};
named_id g_class_dlp{&CLSID_HxAutomationDlp, L"CLSID_hx_automation_dlp", INIT_ONCE_STATIC_INIT};

BOOL CALLBACK add_name(PINIT_ONCE, PVOID parameter, PVOID*) {
    const auto* entry = static_cast<const named_id*>(parameter);
    try {
        interface_names().add(*entry->id, entry->name);
        return TRUE;
    } catch (const std::bad_alloc&) {
        return FALSE;  // nothing leaves the system's callback; the next call tries again
    }
}

// The entry's address is handed to the callback. The result is ignored, so a name that could not
// be added does not stop the class request.
void register_once(named_id& entry) { InitOnceExecuteOnce(&entry.once, add_name, &entry, nullptr); }

}  // namespace

// Null puts the real GetSystemMetrics back, so the stored pointer is never null and DllMain can
// call it unchecked.
void set_system_metrics_function(system_metrics_function f) { g_metrics.store(f ? f : &GetSystemMetrics); }

void register_interface_names() {
    for (auto& entry : g_interface_ids) register_once(entry);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    // Thread notifications and process detach need no work.
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    (void)g_formats_registered;
    set_module_instance(instance);
    // FALSE during process attach makes Windows fail the load. Only the answer 1 does this.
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
        // Keeps an unknown class apart from a failed allocation, since object is null in both
        // cases: the first gives CLASS_E_CLASSNOTAVAILABLE, the second E_OUTOFMEMORY from
        // hand_out.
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
        // Takes over the creator's reference, so object must not be used after this call.
        return VD_com::hand_out(object, iid, out);
    });
}

extern "C" HRESULT WINAPI DllCanUnloadNow() { return VD_com::can_unload_now(); }

extern "C" HRESULT WINAPI DllRegisterServer() {
    return vd::com_boundary(L"DllRegisterServer", []() -> HRESULT {
        VD_trace::enter(L"DllRegisterServer");
        // The entries are built afresh for each call and dropped afterwards; what lasts is in the
        // registry.
        return HX_automation_entry().register_server();
    });
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
    return vd::com_boundary(L"DllUnregisterServer", []() -> HRESULT {
        return HX_automation_entry().unregister_server();
    });
}
