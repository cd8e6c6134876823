// The four exports and DllMain of a companion's in-process server, over the companion's
// `inproc_server::this_server`. Linked into each companion DLL as an object of its own.
#include "inproc_server.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        inproc_server::attach(instance);
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
    return inproc_server::get_class_object(inproc_server::this_server.classes, clsid, iid, out);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() {
    return inproc_server::this_server.live_objects() == 0 && inproc_server::locks() == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT WINAPI DllRegisterServer() {
    const HRESULT hr = inproc_server::register_classes(inproc_server::this_server.classes);
    if (FAILED(hr) || !inproc_server::this_server.after_register) return hr;
    return inproc_server::this_server.after_register();
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
    return inproc_server::unregister_classes(inproc_server::this_server.classes);
}
