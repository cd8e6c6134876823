// Entry points of the shell extension: one context-menu handler object per request, and the
// registration of its class and of the handler for files and folders.
#include "hx_shell_menu.h"
#include "hx_shell_verbs.h"
#include "vd_com_boundary.h"
#include "vd_guid.h"
#include "vd_module.h"
#include "vd_path.h"
#include "vd_reg_entry.h"
#include "vd_trace.h"

#include <memory>
#include <new>

namespace {

constexpr wchar_t k_handler_name[] = L"QorlexShellExtension";

// The one list that registering and unregistering both work from: the COM class with this DLL's
// path, then a handler key and its class id value for files and for folders. Building it reads the
// module instance, so DllMain must have stored that first.
class HX_shell_extension_entry : public VD_reg_entries {
public:
    HX_shell_extension_entry() {
        const VD_string server = VD_path(get_module_instance());
        const VD_guid clsid(CLSID_hx_shell_extension);
        add(std::make_unique<VD_reg_com_entry>(0, CLSID_hx_shell_extension, VD_string(L"Qorlex shell extension"),
                                               server));
        // "*" stands for files of every type, "Directory" for folders. The first pass gives
        // SOFTWARE\Classes\*\shellex\ContextMenuHandlers\QorlexShellExtension.
        for (const wchar_t* kind : {L"*", L"Directory"}) {
            const VD_string key =
                VD_stringf(L"SOFTWARE\\Classes\\%s\\shellex\\ContextMenuHandlers\\%s", kind, k_handler_name);
            add(std::make_unique<VD_reg_key_tree_entry>(0, HKEY_LOCAL_MACHINE, key));
            add(std::make_unique<VD_reg_sz_entry>(0, HKEY_LOCAL_MACHINE, key, VD_string(L""),
                                                  VD_string(clsid.get_string())));
        }
    }
};

}  // namespace

// Runs under the loader lock, so it does little: it keeps the instance for later calls and turns
// off the thread notifications, which it would ignore anyway.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        set_module_instance(instance);
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
    return vd::com_boundary(L"DllGetClassObject", [&]() -> HRESULT {
        // Checked before the first write through out; after that a refused class leaves the caller
        // a null pointer, not a stale one.
        if (!out) return E_POINTER;
        *out = nullptr;
        VD_trace::interface_request(L"DllGetClassObject", 0, &clsid);
        if (!IsEqualCLSID(clsid, CLSID_hx_shell_extension)) return CLASS_E_CLASSNOTAVAILABLE;
        // The object is its own class factory.
        return VD_com::hand_out(new (std::nothrow) HX_shell_menu(), iid, out);
    });
}

extern "C" HRESULT WINAPI DllCanUnloadNow() { return VD_com::can_unload_now(); }

extern "C" HRESULT WINAPI DllRegisterServer() {
    return vd::com_boundary(L"DllRegisterServer", []() -> HRESULT {
        return HX_shell_extension_entry().register_server();
    });
}

// Builds the same list as DllRegisterServer, so both name the same keys. They lie under HKLM,
// which normally takes administrator rights to change.
extern "C" HRESULT WINAPI DllUnregisterServer() {
    return vd::com_boundary(L"DllUnregisterServer", []() -> HRESULT {
        return HX_shell_extension_entry().unregister_server();
    });
}
