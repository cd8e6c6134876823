// The core service companion: what execute answers to requests the module's client never sends, the
// IDispatch route, and the key material of its store: provided at registration, kept protected, an
// earlier build's plain secrets rewritten, damaged ones refused.
#include "core_store.h"
#include "core_store_file.h"
#include "core_store_fixture.h"
#include "dl_key_store.h"
#include "hx_core_interfaces.h"
#include "hx_scrambler.h"
#include "vd_guid.h"
#include "vd_handle.h"
#include "vd_security.h"
#include "vd_xml.h"

#include <aclapi.h>
#include <dpapi.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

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
    // The folder of the suite's store, where a rewrite puts its temporary file.
    std::filesystem::path store_dir() const { return std::filesystem::path(store_path()).parent_path(); }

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
        {L"<function name=\"get_policy\"/>", -2},            // a policy without its name
    };
    for (const auto& c : cases) {
        std::wstring reply;
        LONG got = 0;
        EXPECT_HR(S_OK, execute(c.request, reply, got));
        EXPECT_EQ(c.status, got) << testing_support::narrow(c.request);
        EXPECT_EQ(L"", reply);
    }
    // A request the service's contract does not list is a fault, whatever the store holds for it.
    vd::unique_bstr unlisted = scrambled(L"<function name=\"format_disk\"/>");
    status = 7;
    EXPECT_HR(RPC_E_SERVERFAULT, core_->execute(unlisted.get(), result.put(), &status));
    EXPECT_EQ(nullptr, result.get());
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

// The key material the service reads for a key of the process's store; empty when it has none.
std::string material_of(const wchar_t* id, HRESULT expected = S_OK) {
    HX_encryption_keys keys;
    EXPECT_EQ(expected, core_store::read_keys(keys));
    const VD_guid wanted(id);
    for (const HX_encryption_key& key : keys) {
        GUID guid{};
        const unsigned char* secret = nullptr;
        DWORD length = 0;
        if (key.get_key_guid(&guid) && wanted == guid && key.get_secret(&secret, &length) && secret)
            return std::string(reinterpret_cast<const char*>(secret), length);
    }
    return {};
}

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Every form in which bytes of key material could stand in a text file: the bytes, Base64, hex in both
// cases, and those texts as UTF-16.
std::vector<std::string> encodings_of(const std::string& material) {
    std::string upper, lower;
    for (unsigned char c : material) {
        const char* digits[] = {"0123456789ABCDEF", "0123456789abcdef"};
        upper += digits[0][c >> 4];
        upper += digits[0][c & 15];
        lower += digits[1][c >> 4];
        lower += digits[1][c & 15];
    }
    const std::string base64 = testing_support::narrow(
        VD_string(material.data(), material.size(), VD_string::encoding_base64).get_string());
    std::vector<std::string> forms = {material, upper, lower, base64};
    for (const std::string& text : {upper, lower, base64}) {
        std::string wide;
        for (char c : text) wide += std::string{c, '\0'};
        forms.push_back(wide);
    }
    return forms;
}

void expect_none_of(const std::string& file, const std::string& material, const std::string& what) {
    ASSERT_FALSE(material.empty()) << what;
    for (const std::string& form : encodings_of(material))
        EXPECT_EQ(std::string::npos, file.find(form)) << what << " stands in the store";
}

HRESULT register_core() {
    vd::unique_module server(LoadLibraryW((testing_support::install_dir() + L"\\QorlexCore.dll").c_str()));
    if (!server) return HRESULT_FROM_WIN32(GetLastError());
    auto reg = reinterpret_cast<HRESULT(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(server.get(), "DllRegisterServer")));
    return reg ? reg() : E_NOINTERFACE;
}

// The store's DACL in SDDL form.
std::wstring dacl_of(const std::wstring& path) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &sd) != ERROR_SUCCESS)
        return L"(unreadable)";
    vd::unique_hlocal owned(sd);
    wchar_t* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                              nullptr))
        return L"(no text)";
    vd::unique_hlocal owned_text(text);
    return text;
}

std::wstring prefix_user() {
    std::wstring user;
    if (PSID sid = get_user_sid()) {
        wchar_t* text = nullptr;
        if (ConvertSidToStringSidW(sid, &text)) {
            user = text;
            LocalFree(text);
        }
        free_user_sid(sid);
    }
    return user;
}

// The file's DACL lets in no one but SYSTEM, the Administrators and (under Wine) the prefix's user.
// Wine keeps no ACL of a file as such: it maps it to the Unix mode and reports that back, so what can
// be seen here is who gets in, not the ACL as written.
void expect_only_store_trustees(const std::wstring& path) {
    const std::wstring dacl = dacl_of(path);
    ASSERT_EQ(0u, dacl.rfind(L"D:", 0)) << testing_support::narrow(dacl);
    int aces = 0;
    for (size_t at = dacl.find(L'('); at != std::wstring::npos; at = dacl.find(L'(', at + 1)) {
        const std::wstring ace = dacl.substr(at + 1, dacl.find(L')', at) - at - 1);
        const std::wstring sid = ace.substr(ace.rfind(L';') + 1);
        if (ace.rfind(L"D;", 0) == 0) continue;
        EXPECT_TRUE(sid == L"SY" || sid == L"BA" || sid == prefix_user()) << testing_support::narrow(dacl);
        ++aces;
    }
    EXPECT_GT(aces, 0) << testing_support::narrow(dacl);
}

const char k_plain_key[] =
    "<key id=\"{22222222-2222-2222-2222-222222222222}\" algorithm=\"VD12\" strength=\"256\"><name>Kept</name>"
    "<secret>AAECAw==</secret></key>";
const char k_bare_key[] =
    "<key id=\"{11111111-1111-1111-1111-111111111111}\" algorithm=\"VD12\" strength=\"256\"><name>A &amp; B</name></key>";

std::string store_with_keys(const std::string& keys) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<core_store><keys>" + keys +
           "</keys><policy_values><policy name=\"x\" value=\"1\"/></policy_values></core_store>\n";
}

// Registration gives keys without material 32 random bytes each, protects the plain secrets of an
// earlier build, writes the store with its own DACL, and leaves complete stores alone.
TEST_F(core_service_companion, registration_provides_and_protects_key_material) {
    testing_support::write_file(store_path(), store_with_keys(std::string(k_bare_key) + k_plain_key));
    ASSERT_HR(S_OK, register_core());

    const std::string provided = testing_support::read_file(store_path());
    EXPECT_EQ(0, count_of(provided, "<secret>"));
    EXPECT_EQ(2, count_of(provided, "<protected_secret>"));
    EXPECT_NE(std::string::npos, provided.find("<name>A &amp; B</name>"));
    EXPECT_NE(std::string::npos, provided.find("<policy name=\"x\" value=\"1\">"));
    const std::string fresh = material_of(L"{11111111-1111-1111-1111-111111111111}");
    EXPECT_EQ(32u, fresh.size());
    expect_none_of(provided, fresh, "the new material");
    EXPECT_EQ(std::string("\x00\x01\x02\x03", 4), material_of(L"{22222222-2222-2222-2222-222222222222}"));
    EXPECT_EQ(std::string::npos, provided.find("AAECAw"));
    expect_only_store_trustees(store_path());

    ASSERT_HR(S_OK, register_core());
    EXPECT_EQ(provided, testing_support::read_file(store_path())) << "a complete store is left as it is";

    // A complete store written with other security keeps its content and gets the store's DACL.
    const std::string complete = testing_support::read_file(store_path());
    ASSERT_TRUE(DeleteFileW(store_path().c_str()));
    testing_support::write_file(store_path(), complete);
    ASSERT_NE(std::wstring::npos, dacl_of(store_path()).find(L";;;WD)")) << "the test's file lets everyone read";
    ASSERT_HR(S_OK, register_core());
    EXPECT_EQ(complete, testing_support::read_file(store_path()));
    expect_only_store_trustees(store_path());

    testing_support::write_file(store_path(), std::string("<core_store><keys>"));
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), register_core());
    EXPECT_EQ("<core_store><keys>", testing_support::read_file(store_path())) << "a broken store is not touched";

    WIN32_FIND_DATAW found{};
    vd::unique_find files(FindFirstFileW((store_dir() / L"*.tmp").c_str(), &found));
    EXPECT_FALSE(files.valid()) << "a temporary file was left beside the store";
}

// What the store is written with, as asked of the system: a protected DACL, SYSTEM and the
// Administrators, and under Wine the prefix's user.
TEST(core_store_security, the_descriptor_names_only_the_store_trustees) {
    core_store_file::store_security security;
    ASSERT_HR(S_OK, security.status());
    wchar_t* text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(security.descriptor(), SDDL_REVISION_1,
                                                                     DACL_SECURITY_INFORMATION, &text, nullptr));
    vd::unique_hlocal owned(text);
    const std::wstring user = core_store_file::running_under_wine() ? L"(A;;FA;;;" + prefix_user() + L")" : L"";
    EXPECT_EQ(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)" + user, std::wstring(text));
}

// A store of an earlier build (plain secrets, as the fixture writes it) is rewritten protected on its
// first reading; the replies stay those of a store that never held a secret.
TEST_F(core_service_companion, an_earlier_store_is_rewritten_protected_once_read) {
    const std::wstring finance = L"{6B1A3C55-0D4E-4F21-9A77-1C2B3D4E5F60}";
    std::string earlier = testing_support::read_file(store_path());
    const size_t from = earlier.find("<secret>"), to = earlier.find("</secret>") + 9;
    ASSERT_NE(std::string::npos, from);
    testing_support::write_file(store_path(), earlier.substr(0, from) + earlier.substr(to));
    std::wstring never_held;
    LONG status = 0;
    ASSERT_HR(S_OK, execute(L"<function name=\"get_keys\"/>", never_held, status));

    testing_support::write_file(store_path(), earlier);
    std::wstring first, again;
    ASSERT_HR(S_OK, execute(L"<function name=\"get_keys\"/>", first, status));
    const std::string rewritten = testing_support::read_file(store_path());
    EXPECT_EQ(0, count_of(rewritten, "<secret>"));
    EXPECT_EQ(1, count_of(rewritten, "<protected_secret>"));
    expect_only_store_trustees(store_path());
    std::string material;
    for (int i = 0; i < 32; ++i) material += static_cast<char>(i);
    expect_none_of(rewritten, material, "Finance's material");
    EXPECT_EQ(material, material_of(finance.c_str()));
    ASSERT_HR(S_OK, execute(L"<function name=\"get_keys\"/>", again, status));
    EXPECT_EQ(never_held, first);
    EXPECT_EQ(never_held, again);
    EXPECT_EQ(rewritten, testing_support::read_file(store_path())) << "a protected store is only read";
}

// A protected secret that does not unprotect is refused with NTE_BAD_DATA; the other keys keep their
// material, and neither registration nor reading changes anything in the store.
TEST_F(core_service_companion, a_damaged_protected_secret_is_refused_and_nothing_changes) {
    const std::wstring damaged_id = L"{33333333-3333-3333-3333-333333333333}";
    testing_support::write_file(store_path(), store_with_keys(
        "<key id=\"{33333333-3333-3333-3333-333333333333}\" algorithm=\"VD12\" strength=\"256\"><name>D</name>"
        "<secret>AAECAw==</secret></key>"));
    ASSERT_HR(S_OK, register_core());
    const std::string good = testing_support::read_file(store_path());
    const size_t from = good.find("<protected_secret>") + 18, to = good.find("</protected_secret>");
    ASSERT_LT(from, to);
    const std::string blob_text = good.substr(from, to - from);
    unsigned char* bytes = nullptr;
    size_t length = 0;
    ASSERT_TRUE(VD_string(testing_support::widen(blob_text).c_str()).decode(&bytes, &length, VD_string::encoding_base64));
    const std::string blob(reinterpret_cast<char*>(bytes), length);
    VD_string::free_bytes(bytes, length);
    auto base64 = [](const std::string& b) {
        return testing_support::narrow(VD_string(b.data(), b.size(), VD_string::encoding_base64).get_string());
    };
    std::string flipped_end = blob, flipped_middle = blob;
    flipped_end.back() ^= 0x01;
    flipped_middle[blob.size() / 2] ^= 0x40;
    std::string other_entropy;
    {
        BYTE four[] = {0, 1, 2, 3};
        DATA_BLOB in{4, four}, out{};
        ASSERT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &out));
        other_entropy = base64(std::string(reinterpret_cast<char*>(out.pbData), out.cbData));
        LocalFree(out.pbData);
    }
    const struct {
        const char* what;
        std::string text;
    } damages[] = {
        {"last byte changed", base64(flipped_end)},
        {"middle byte changed", base64(flipped_middle)},
        {"cut short", base64(blob.substr(0, blob.size() - 20))},
        {"Base64 but no protected blob", "AAECAw=="},
        {"protected for another use", other_entropy},
        {"empty", ""},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.what);
        const std::string store = store_with_keys(
            "<key id=\"{33333333-3333-3333-3333-333333333333}\" algorithm=\"VD12\" strength=\"256\"><name>D</name>"
            "<protected_secret>" + damage.text + "</protected_secret></key>" + k_plain_key + k_bare_key);
        testing_support::write_file(store_path(), store);
        EXPECT_EQ(static_cast<HRESULT>(0x80090005L), register_core());
        EXPECT_EQ(store, testing_support::read_file(store_path()));
        EXPECT_EQ("", material_of(damaged_id.c_str(), static_cast<HRESULT>(0x80090005L)));
        EXPECT_EQ(std::string("\x00\x01\x02\x03", 4),
                  material_of(L"{22222222-2222-2222-2222-222222222222}", static_cast<HRESULT>(0x80090005L)));
        std::wstring reply;
        LONG status = 0;
        EXPECT_HR(S_OK, execute(L"<function name=\"get_keys\"/>", reply, status));
        EXPECT_NE(std::wstring::npos, reply.find(L"<name>D</name>"));
        EXPECT_EQ(std::wstring::npos, reply.find(L"secret"));
        EXPECT_EQ(store, testing_support::read_file(store_path()));
    }
}

// A rewrite lands only over the content that was read: a store written meanwhile stays as it is.
TEST_F(core_service_companion, a_rewrite_never_lands_over_a_newer_store) {
    core_store_file::fingerprint read{};
    {
        vd::unique_file file(CreateFileW(store_path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file.valid());
        ASSERT_HR(S_OK, core_store_file::fingerprint_of(file.get(), read));
        // A reader takes the same fingerprint in two steps around its read of the open file.
        core_store_file::fingerprint in_steps{};
        ASSERT_HR(S_OK, core_store_file::content_fingerprint_of(file.get(), in_steps));
        EXPECT_EQ(0u, in_steps.volume);
        ASSERT_HR(S_OK, core_store_file::add_volume(file.get(), in_steps));
        EXPECT_TRUE(in_steps == read);
    }
    VD_xml_doc* doc = create_xml_doc();
    ASSERT_HR(S_OK, core_store::load(doc));
    Sleep(20);
    const std::string newer = store_with_keys(k_bare_key);
    testing_support::write_file(store_path(), newer);
    EXPECT_EQ(core_store_file::k_changed_meanwhile, core_store_file::rewrite(store_path().c_str(), core_store::top(doc), &read));
    EXPECT_EQ(newer, testing_support::read_file(store_path()));
    doc->release();
    WIN32_FIND_DATAW found{};
    vd::unique_find files(FindFirstFileW((store_dir() / L"*.tmp").c_str(), &found));
    EXPECT_FALSE(files.valid()) << "a temporary file was left beside the store";
}

// A rewrite that fails (here: another program holds the store open and does not let it be replaced)
// leaves the old store as it was and nothing beside it; its plain secrets keep working until a later
// reading succeeds.
TEST_F(core_service_companion, a_failed_rewrite_leaves_the_store_as_it_was) {
    const std::string earlier = testing_support::read_file(store_path());
    std::string material;
    for (int i = 0; i < 32; ++i) material += static_cast<char>(i);
    {
        vd::unique_file holder(CreateFileW(store_path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder.valid());
        EXPECT_EQ(material, material_of(L"{6B1A3C55-0D4E-4F21-9A77-1C2B3D4E5F60}"));
        EXPECT_EQ(earlier, testing_support::read_file(store_path()));
        WIN32_FIND_DATAW found{};
        vd::unique_find files(FindFirstFileW((store_dir() / L"*.tmp").c_str(), &found));
        EXPECT_FALSE(files.valid()) << "a temporary file was left beside the store";
    }
    EXPECT_EQ(material, material_of(L"{6B1A3C55-0D4E-4F21-9A77-1C2B3D4E5F60}"));
    EXPECT_EQ(0, count_of(testing_support::read_file(store_path()), "<secret>"));
}

// The installed store, as scripts/prefix leaves it: every key has material, and none of it stands in
// the file in any form, neither the secret nor the 32 bytes the driver library hands the volume.
TEST(installed_core_store, holds_no_key_material_in_any_encoding) {
    ASSERT_EQ(0u, GetEnvironmentVariableW(L"QORLEX_CORE_STORE", nullptr, 0));
    const std::wstring installed = testing_support::install_dir() + L"\\core_store.xml";
    ASSERT_TRUE(VD_string(installed.c_str()).equals_no_case(core_store::path()));
    const std::string file = testing_support::read_file(installed);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(0, count_of(file, "<secret>"));
    EXPECT_EQ(4, count_of(file, "<protected_secret>"));
    expect_only_store_trustees(installed);

    HX_encryption_keys keys;
    ASSERT_HR(S_OK, core_store::read_keys(keys));
    EXPECT_EQ(4u, keys.size());
    const DL_key_store volume_keys = DL_key_store::load();
    size_t handed_over = 0;
    for (const HX_encryption_key& key : keys) {
        VD_string key_name;
        key.get_name(key_name);
        const std::string name = testing_support::narrow(key_name.is_null() ? L"?" : key_name.get_string());
        const unsigned char* secret = nullptr;
        DWORD length = 0;
        ASSERT_TRUE(key.get_secret(&secret, &length) && secret) << name;
        expect_none_of(file, std::string(reinterpret_cast<const char*>(secret), length), name + "'s secret");
        // The special key has no GUID of its own and never goes to the volume.
        GUID id{};
        if (!key.get_key_guid(&id)) continue;
        DL_key_store::material_bytes material{};
        ASSERT_TRUE(volume_keys.material(id, material)) << name;
        expect_none_of(file, std::string(reinterpret_cast<const char*>(material.data()), material.size()),
                       name + "'s volume material");
        ++handed_over;
    }
    EXPECT_EQ(3u, handed_over);
    EXPECT_EQ(handed_over, volume_keys.keys().size());
    EXPECT_EQ(file, testing_support::read_file(installed)) << "reading the installed store changes nothing";
}

}  // namespace
