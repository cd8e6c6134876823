// The core service companion: what execute answers to requests the module's client never sends, the
// IDispatch route, and the key material its registration provides.
#include "core_store_fixture.h"
#include "hx_core_interfaces.h"
#include "hx_scrambler.h"
#include "vd_handle.h"
#include "vd_xml.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing_support::scrambled;

std::wstring unscrambled(BSTR reply) {
    wchar_t* plain = nullptr;
    if (FAILED(HX_scrambler::unscramble(reply, SysStringLen(reply), &plain))) return L"(not scrambled)";
    std::wstring out(plain);
    HX_scrambler::free_text(plain);
    return out;
}

class core_service_companion : public core_store_fixture {
protected:
    void SetUp() override {
        core_store_fixture::SetUp();
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_HxCoreCom, nullptr, CLSCTX_INPROC_SERVER, IID_HX_core_disp_i,
                                         core_.put_void()));
    }
    HRESULT execute(const wchar_t* plain_request, std::wstring& reply, LONG& status) {
        vd::unique_bstr result;
        status = 12345;
        const HRESULT hr = core_->execute(scrambled(plain_request).get(), result.put(), &status);
        reply = result ? unscrambled(result.get()) : L"";
        return hr;
    }

    testing_support::com_scope com_;
    vd::com_ptr<HX_core_disp_i> core_;
};

TEST_F(core_service_companion, requests_it_cannot_answer) {
    vd::unique_bstr result;
    LONG status = 0;
    EXPECT_HR(E_INVALIDARG, core_->execute(nullptr, result.put(), &status));
    vd::unique_bstr request = scrambled(L"<function name=\"get_keys\"/>");
    EXPECT_HR(E_INVALIDARG, core_->execute(request.get(), nullptr, &status));
    EXPECT_HR(E_INVALIDARG, core_->execute(request.get(), result.put(), nullptr));

    vd::unique_bstr plain(SysAllocString(L"<function name=\"get_keys\"/>"));
    EXPECT_HR(S_OK, core_->execute(plain.get(), result.put(), &status));
    EXPECT_EQ(-3, status) << "not scrambled";
    EXPECT_EQ(nullptr, result.get());

    const struct {
        const wchar_t* request;
        LONG status;
    } cases[] = {
        {L"<function name=\"get_keys\">", -3},               // does not parse
        {L"<call name=\"get_keys\"/>", -3},                  // no function element
        {L"<function/>", -3},                                // no name
        {L"<function name=\"format_disk\"/>", -1},           // unknown function
        {L"<function name=\"get_policy\"/>", -2},            // a policy without its name
    };
    for (const auto& c : cases) {
        std::wstring reply;
        LONG got = 0;
        EXPECT_HR(S_OK, execute(c.request, reply, got)) << testing_support::narrow(c.request);
        EXPECT_EQ(c.status, got) << testing_support::narrow(c.request);
        EXPECT_EQ(L"", reply);
    }
}

TEST_F(core_service_companion, key_replies_never_carry_secrets) {
    std::wstring reply;
    LONG status = 0;
    ASSERT_HR(S_OK, execute(L"<function name=\"get_keys\"/>", reply, status));
    EXPECT_EQ(0, status);
    EXPECT_NE(std::wstring::npos, reply.find(L"<name>Finance</name>"));
    EXPECT_EQ(std::wstring::npos, reply.find(L"secret"));
    EXPECT_EQ(std::wstring::npos, reply.find(L"AAECAw"));
}

TEST_F(core_service_companion, execute_through_idispatch) {
    vd::com_ptr<IDispatch> dispatch;
    ASSERT_HR(S_OK, core_.query(IID_IDispatch, dispatch));
    wchar_t name[] = L"Execute";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    ASSERT_HR(S_OK, dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    EXPECT_EQ(hx_core_execute_dispid, id);

    vd::unique_bstr request = scrambled(L"<function name=\"get_policy\"><parameter name=\"name\"><name value=\"shouting\"/></parameter></function>");
    BSTR result = nullptr;
    LONG status = 7;
    VARIANTARG args[3];
    V_VT(&args[2]) = VT_BSTR;
    V_BSTR(&args[2]) = request.get();
    V_VT(&args[1]) = VT_BSTR | VT_BYREF;
    V_BSTRREF(&args[1]) = &result;
    V_VT(&args[0]) = VT_I4 | VT_BYREF;
    V_I4REF(&args[0]) = &status;
    DISPPARAMS params = {args, nullptr, 3, 0};
    ASSERT_HR(S_OK, dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
    vd::unique_bstr owned(result);
    EXPECT_EQ(0, status);
    EXPECT_NE(std::wstring::npos, unscrambled(result).find(L"<value>TRUE</value>"));

    params.cArgs = 2;
    params.rgvarg = args + 1;
    EXPECT_HR(DISP_E_BADPARAMCOUNT, dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
    EXPECT_HR(DISP_E_MEMBERNOTFOUND, dispatch->Invoke(99, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
}

TEST_F(core_service_companion, the_service_class_answers_its_own_interface) {
    vd::com_ptr<HX_core_service_disp_i> service;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_HxCoreService, nullptr, CLSCTX_INPROC_SERVER, IID_HX_core_service_disp_i,
                                     service.put_void()));
    vd::com_ptr<HX_core_service_disp_i> wrong;
    EXPECT_HR(E_NOINTERFACE, core_.query(IID_HX_core_service_disp_i, wrong));
    vd::unique_bstr result;
    LONG status = 0;
    ASSERT_HR(S_OK, service->execute(scrambled(L"<function name=\"get_random_number\"/>").get(), result.put(), &status));
    EXPECT_EQ(32u, SysStringByteLen(result.get()));
}

// Registration gives keys without material 32 random bytes each and leaves complete stores alone.
TEST_F(core_service_companion, registration_provides_missing_key_material) {
    const std::string store =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<core_store><keys>"
        "<key id=\"{11111111-1111-1111-1111-111111111111}\" algorithm=\"VD12\" strength=\"256\"><name>A &amp; B</name></key>"
        "<key id=\"{22222222-2222-2222-2222-222222222222}\" algorithm=\"VD12\" strength=\"256\"><name>Kept</name>"
        "<secret>AAECAw==</secret></key>"
        "</keys><policy_values><policy name=\"x\" value=\"1\"/></policy_values></core_store>\n";
    testing_support::write_file(store_path(), store);
    vd::unique_module server(LoadLibraryW((testing_support::install_dir() + L"\\QorlexCore.dll").c_str()));
    ASSERT_TRUE(server.valid());
    auto reg = reinterpret_cast<HRESULT(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(server.get(), "DllRegisterServer")));
    ASSERT_NE(nullptr, reg);
    ASSERT_HR(S_OK, reg());

    VD_xml_doc* doc = create_xml_doc();
    ASSERT_EQ(1, doc->load_file(store_path().c_str()));
    VD_xml_node* keys = doc->get_root()->select_path(L"core_store/keys");
    ASSERT_NE(nullptr, keys);
    VD_xml_node* first = keys->get_child(0, L"key");
    EXPECT_STREQ(L"A & B", first->get_child(0, L"name")->get_value());
    VD_string material(first->get_child(0, L"secret") ? first->get_child(0, L"secret")->get_value() : L"");
    unsigned char* bytes = nullptr;
    size_t length = 0;
    ASSERT_TRUE(material.decode(&bytes, &length, VD_string::encoding_base64));
    EXPECT_EQ(32u, length);
    VD_string::free_bytes(bytes, length);
    EXPECT_STREQ(L"AAECAw==", keys->get_child(1, L"key")->get_child(0, L"secret")->get_value());
    EXPECT_NE(nullptr, doc->get_root()->select_path(L"core_store/policy_values/policy"));
    doc->release();

    const std::string provided = testing_support::read_file(store_path());
    ASSERT_HR(S_OK, reg());
    EXPECT_EQ(provided, testing_support::read_file(store_path())) << "a complete store is left as it is";

    testing_support::write_file(store_path(), std::string("<core_store><keys>"));
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), reg());
    EXPECT_EQ("<core_store><keys>", testing_support::read_file(store_path())) << "a broken store is not touched";
}

}  // namespace
