// The host stays alive however often COM loads and unloads the module. Each cycle runs on a thread of
// its own, as in hosts that make a thread per call: CoInitialize, create the automation object, release
// it, CoUninitialize; COM unloads the module once the thread's last object is gone. Before the module
// gave back its TLS index at unloading, the host died after about a thousand cycles.
#include "hx_identifiers.h"
#include "test_support.h"

#include <string>

namespace {

constexpr int k_cycles = 2000;

struct cycle_result {
    HRESULT created = E_PENDING;
    HRESULT queried = E_PENDING;
    bool unloaded = false;
};

DWORD WINAPI one_cycle(void* parameter) {
    auto* r = static_cast<cycle_result*>(parameter);
    if (FAILED(CoInitialize(nullptr))) return 1;
    {
        vd::com_ptr<IUnknown> object;
        r->created = CoCreateInstance(CLSID_HxAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_HX_automation_ex5_i,
                                      object.put_void());
        // One call that the module answers, so that the cycle runs code of the module on this thread.
        vd::com_ptr<IUnknown> dlp;
        if (object) r->queried = object->QueryInterface(IID_HX_automation_i, dlp.put_void());
    }
    CoUninitialize();
    r->unloaded = GetModuleHandleW(L"QorlexAutomation.dll") == nullptr;
    return 0;
}

TEST(module_lifetime, thousands_of_loads_on_fresh_threads_leave_the_host_alive) {
    int unloaded = 0;
    for (int i = 0; i < k_cycles; ++i) {
        cycle_result r;
        vd::unique_handle thread(CreateThread(nullptr, 0, one_cycle, &r, 0, nullptr));
        ASSERT_TRUE(thread.valid()) << "cycle " << i;
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread.get(), 60000)) << "cycle " << i;
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
        ASSERT_EQ(0u, code) << "cycle " << i;
        ASSERT_EQ(S_OK, r.created) << "cycle " << i;
        ASSERT_EQ(S_OK, r.queried) << "cycle " << i;
        if (r.unloaded) ++unloaded;
    }
    // Otherwise the test would not load the module again and again.
    EXPECT_EQ(k_cycles, unloaded) << "COM unloads the module after every cycle";
}

}  // namespace
