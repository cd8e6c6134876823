// The class table of QorlexCore.dll: the two core classes, served by the companions' in-process frame.
// Registration gives every key of the store that has no key material its own.
#include "core_object.h"
#include "core_store.h"
#include "inproc_server.h"

namespace {

std::atomic<long> g_live{0};

HRESULT create_user(REFIID iid, void** out) noexcept {
    return inproc_server::create<core_object<HX_core_disp_i>>(iid, out, IID_HX_core_disp_i, core_class::user);
}

HRESULT create_service(REFIID iid, void** out) noexcept {
    return inproc_server::create<core_object<HX_core_service_disp_i>>(iid, out, IID_HX_core_service_disp_i,
                                                                      core_class::service);
}

// The objects keep no state, so callers of every apartment may hold them directly (threading model Both).
const inproc_server::class_entry g_classes[] = {
    {&CLSID_HxCoreCom, L"HxCoreCom", create_user},
    {&CLSID_HxCoreService, L"HxCoreService", create_service},
};

HRESULT provision() noexcept {
    try {
        return core_store::provision_secrets();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace

namespace core_module {
void lock() noexcept { ++g_live; }
void unlock() noexcept { --g_live; }
long count() noexcept { return g_live.load(); }
}  // namespace core_module

const inproc_server::server_definition inproc_server::this_server = {g_classes, core_module::count, provision};

// The installation step without registration (regsvr32 /n /i): the store's keys get their material, and
// no class key is written, for a product used through its assembly manifest. Uninstalling keeps the store.
extern "C" HRESULT WINAPI DllInstall(BOOL install, LPCWSTR) {
    return install ? provision() : S_OK;
}
