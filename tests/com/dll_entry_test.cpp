// The entry points driven directly: the fail-safe-boot refusal through the metrics seam, and the
// readable names registered once even when many threads make the first call together.
#include "hx_identifiers.h"
#include "module_entries.h"
#include "test_support.h"
#include "vd_com.h"
#include "vd_interface_association.h"

#include <thread>
#include <vector>

namespace {

// What fake_metrics reports for SM_CLEANBOOT; each case sets it before calling DllMain.
int g_clean_boot = 0;
// Every other index goes on to the real function, so only the boot mode is faked.
int WINAPI fake_metrics(int index) { return index == SM_CLEANBOOT ? g_clean_boot : GetSystemMetrics(index); }

// SM_CLEANBOOT is 0 for a normal start, 1 for fail-safe and 2 for fail-safe with network. Only the
// pair of 1 and DLL_PROCESS_ATTACH is refused; thread notifications and the detach succeed even
// with 1.
TEST(dll_main, refuses_fail_safe_boot_without_network_only) {
    set_system_metrics_function(&fake_metrics);
    const HINSTANCE self = GetModuleHandleW(nullptr);
    struct {
        int clean_boot;
        DWORD reason;
        BOOL expected;
    } cases[] = {
        {0, DLL_PROCESS_ATTACH, TRUE},  {1, DLL_PROCESS_ATTACH, FALSE}, {2, DLL_PROCESS_ATTACH, TRUE},
        {1, DLL_THREAD_ATTACH, TRUE},   {1, DLL_THREAD_DETACH, TRUE},   {1, DLL_PROCESS_DETACH, TRUE},
    };
    for (const auto& c : cases) {
        g_clean_boot = c.clean_boot;
        EXPECT_EQ(c.expected, DllMain(self, c.reason, nullptr)) << "metric " << c.clean_boot << " reason " << c.reason;
    }
    // Takes the fake out again, so that it does not stay in place for the tests that follow.
    set_system_metrics_function(nullptr);
}

TEST(dll_get_class_object, names_are_registered_once_under_concurrent_first_calls) {
    // The count is compared with its value at the start rather than with zero, so the test does
    // not depend on what else is alive in the process.
    const long before = VD_com::object_count();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i] {
            void* out = nullptr;
            const CLSID& clsid = (i % 2) ? CLSID_HxAutomation : CLSID_HxAutomationDlp;
            if (SUCCEEDED(DllGetClassObject(clsid, IID_IUnknown, &out))) static_cast<IUnknown*>(out)->Release();
        });
    // All threads must be done before the names and the object count are read.
    for (auto& t : threads) t.join();
    void* out = nullptr;
    ASSERT_HR(S_OK, DllGetClassObject(CLSID_HxAutomation, IID_HX_automation_ex5_i, &out));
    static_cast<IUnknown*>(out)->Release();
    const GUID* ids[] = {&IID_HX_automation_i,    &IID_HX_automation_dlp_i, &IID_HX_automation_ex_i,
                         &IID_HX_automation_ex2_i, &IID_HX_automation_ex3_i, &IID_HX_automation_ex4_i,
                         &IID_HX_automation_ex5_i, &CLSID_HxAutomation,      &CLSID_HxAutomationDlp};
    // A count of 0 would mean a lost name and 2 a name registered twice by racing threads.
    for (const GUID* id : ids) EXPECT_EQ(1u, interface_names().count(*id));
    EXPECT_STREQ(L"CLSID_hx_automation_dlp", interface_names().find(CLSID_HxAutomationDlp));
    EXPECT_EQ(nullptr, interface_names().find(IID_HX_automation_dlp_ex_i)) << "this one has no readable name";
    EXPECT_EQ(before, VD_com::object_count());
}

TEST(dll_get_class_object, unknown_class_creates_nothing) {
    const long before = VD_com::object_count();
    void* out = reinterpret_cast<void*>(1);
    EXPECT_HR(CLASS_E_CLASSNOTAVAILABLE, DllGetClassObject(IID_IDataObject, IID_IUnknown, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(before, VD_com::object_count());
    // Here the class is known and only the interface is refused, so the count shows that no object
    // is left over from the attempt.
    EXPECT_HR(E_NOINTERFACE, DllGetClassObject(CLSID_HxAutomation, IID_IDataObject, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(before, VD_com::object_count());
}

}  // namespace
