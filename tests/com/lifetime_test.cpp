// The host stays alive however often COM loads and unloads the product's in-process servers. Each cycle
// runs on a thread of its own, as in hosts that make a thread per call: CoInitialize, create the object,
// one call, release it, CoUninitialize; COM unloads the server once the thread's last object is gone. A
// server that keeps a TLS index per load kills such a host after about a thousand cycles.
#include "hx_identifiers.h"
#include "test_support.h"

#include <string>

namespace {

struct server {
    const char* name;
    const wchar_t* dll;
    CLSID clsid;
    const IID* iid;
    int cycles;
};

// The module first (its reproducer: 2,000 cycles), then each companion server that runs in its caller.
const server k_servers[] = {
    {"module", L"QorlexAutomation.dll", CLSID_HxAutomation, &IID_HX_automation_ex5_i, 2000},
    {"core_service", L"QorlexCore.dll",
     {0xC66CD07A, 0x28F4, 0x4E86, {0xBB, 0xBF, 0xA8, 0x4D, 0xEE, 0xE4, 0xBD, 0x3D}}, &IID_IUnknown, 1200},
    {"driver_library", L"QorlexDriverComm.dll",
     {0xACCA02A0, 0x9526, 0x4B4A, {0x9C, 0x4F, 0x2A, 0x4C, 0xA6, 0x42, 0x19, 0x67}}, &IID_IUnknown, 1200},
    {"tag_service", L"QorlexTagService.dll",
     {0x9966C056, 0x8AD3, 0x41D2, {0xA7, 0xAB, 0xF2, 0x8D, 0xEC, 0x8D, 0x21, 0x6F}}, &IID_IUnknown, 1200},
    {"shell_extension", L"QorlexShellExtension.dll",
     {0x1D1C0452, 0xD369, 0x41A7, {0x92, 0xD6, 0x26, 0x68, 0x8B, 0x3A, 0x73, 0xDA}}, &IID_IUnknown, 1200},
};

struct cycle {
    const server* target = nullptr;
    HRESULT created = E_PENDING;
    HRESULT queried = E_PENDING;
    bool unloaded = false;
};

DWORD WINAPI one_cycle(void* parameter) {
    auto* c = static_cast<cycle*>(parameter);
    if (FAILED(CoInitialize(nullptr))) return 1;
    {
        vd::com_ptr<IUnknown> object;
        c->created = CoCreateInstance(c->target->clsid, nullptr, CLSCTX_INPROC_SERVER, *c->target->iid,
                                      object.put_void());
        // One call that the server answers, so that the cycle runs its code on this thread.
        vd::com_ptr<IUnknown> identity;
        if (object) c->queried = object->QueryInterface(IID_IUnknown, identity.put_void());
    }
    CoUninitialize();
    c->unloaded = GetModuleHandleW(c->target->dll) == nullptr;
    return 0;
}

class server_lifetime : public ::testing::TestWithParam<server> {};

TEST_P(server_lifetime, loads_on_fresh_threads_leave_the_host_alive) {
    const server& s = GetParam();
    int unloaded = 0;
    for (int i = 0; i < s.cycles; ++i) {
        cycle c;
        c.target = &s;
        vd::unique_handle thread(CreateThread(nullptr, 0, one_cycle, &c, 0, nullptr));
        ASSERT_TRUE(thread.valid()) << "cycle " << i;
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread.get(), 60000)) << "cycle " << i;
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
        ASSERT_EQ(0u, code) << "cycle " << i;
        ASSERT_HR(S_OK, c.created) << "cycle " << i;
        ASSERT_HR(S_OK, c.queried) << "cycle " << i;
        if (c.unloaded) ++unloaded;
    }
    // Otherwise the test would not load the server again and again.
    EXPECT_EQ(s.cycles, unloaded) << "COM unloads the server after every cycle";
}

INSTANTIATE_TEST_SUITE_P(product, server_lifetime, ::testing::ValuesIn(k_servers),
                         [](const ::testing::TestParamInfo<server>& param_info) { return std::string(param_info.param.name); });

}  // namespace
