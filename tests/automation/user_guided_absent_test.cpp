// The user-guided route when the shell extension is not installed: its class is unregistered for the
// length of the test (the suite runs alone) and registered again afterwards.
#include "product_state.h"
#include "hx_data_object.h"
#include "hx_identifiers.h"
#include "hx_shell_verbs.h"
#include "registry_sandbox.h"

namespace {

TEST(user_guided_absent, without_the_extension_the_command_is_traced_and_the_action_answers_1) {
    testing_support::trace_capture trace;
    testing_support::com_scope com;
    testing_support::scratch_dir dir;
    const std::wstring source = dir / L"memo.txt";
    testing_support::write_file(source, std::string("memo"));
    testing_support::server_unregistered absent(L"QorlexShellExtension.dll");

    vd::com_ptr<HX_data_object> data(new HX_data_object());
    data->add_file(source.c_str());
    hx_di_invoke_command(hx_shell_verbs::encrypt, data.get());
    EXPECT_TRUE(trace.contains(L"HX_automation_impl::hx_di_invoke_command: Error: 0x80040154"));
    EXPECT_EQ(2u, data->AddRef());
    EXPECT_EQ(1u, data->Release());

    vd::com_ptr<HX_automation_ex5_i> automation;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_HxAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_HX_automation_ex5_i,
                                     automation.put_void()));
    BSTR name = nullptr;
    EXPECT_EQ(1, automation->create_attachment(source.c_str(), dir.path().c_str(), nullptr, &name));
    EXPECT_EQ(nullptr, name);
    EXPECT_TRUE(trace.contains(L"File is not present after encryption!\n"));
}

}  // namespace
