// HxAutomationDlp as a client reaches it: key GUIDs by name from the core service, and the container
// folder's name from the resource libraries. The core store of this process is its own file (the core
// service companion reads QORLEX_CORE_STORE), so nothing here touches the prefix's store.
#include "product_state.h"
#include "hx_identifiers.h"
#include "registry_sandbox.h"
#include "test_support.h"

#include <string>

using testing_support::com_scope;
using testing_support::narrow;
using testing_support::scratch_dir;
using testing_support::process_trace;
using vd::com_ptr;

namespace {

constexpr GUID unset = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
constexpr GUID finance = {0x11111111, 0x1111, 0x1111, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}};
constexpr GUID team = {0x44444444, 0x4444, 0x4444, {0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};

std::string key(const char* id, const char* name, const char* extra = "") {
    return std::string("<key id=\"") + id + "\" algorithm=\"VD12\" strength=\"256\"><name>" + name + "</name>" + extra +
           "</key>";
}

// The special key, and a key whose id is the marker that leaves an identifier unset (it carries a key
// context, else the two would count as one key).
const std::string special_key = key("{9670BF2B-DAB0-4198-0000-000000000000}", "Special");
const std::string unset_key = key("{9670BF2B-DAB0-4198-0500-000000000000}", "Unset", "<key_context>c</key_context>");

class dlp_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        process_trace();
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_HxAutomationDlp, nullptr, CLSCTX_INPROC_SERVER, IID_HX_automation_dlp_ex_i,
                                         dlp_.put_void()));
    }
    void store(const std::string& body) {
        core_store_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<core_store>" + body + "</core_store>");
    }

    com_scope com_;
    testing_support::core_store_file core_store_;
    com_ptr<HX_automation_dlp_ex_i> dlp_;
};

TEST_F(dlp_fixture, key_guid_by_name) {
    store("<keys>" + key("{11111111-1111-1111-1111-111111111111}", "Finance") + special_key + unset_key +
          key("{44444444-4444-4444-4444-444444444444}", "Team") + "</keys>");
    struct {
        const wchar_t* name;
        HRESULT result;
        GUID out;  // the last GUID written before the answer
    } cases[] = {
        {L"fInAnCe", S_OK, finance},
        {L"TEAM", S_OK, team},
        {L"Nobody", S_FALSE, team},
        {L"Special", S_FALSE, team},  // the special key is never an answer
        {L"Unset", S_FALSE, team},    // nor a key whose identifier is not set
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.name));
        GUID out = unset;
        EXPECT_EQ(c.result, dlp_->get_special_key_guid(c.name, &out));
        EXPECT_TRUE(IsEqualGUID(c.out, out));
    }
    EXPECT_HR(S_OK, dlp_->get_special_key_guid(L"team", nullptr));
    EXPECT_HR(S_FALSE, dlp_->get_special_key_guid(L"nobody", nullptr));
    GUID out = unset;
    EXPECT_HR(E_INVALIDARG, dlp_->get_special_key_guid(nullptr, &out));
    EXPECT_TRUE(IsEqualGUID(unset, out));
}

// A store of many keys still answers by name: the first key, one in the middle and the last, whose names
// differ only in their numbers.
TEST_F(dlp_fixture, key_guid_by_name_among_many_keys) {
    constexpr int count = 20000;
    std::string keys = "<keys>";
    char id[64];
    for (int n = 0; n < count; ++n) {
        snprintf(id, sizeof id, "{%08X-0000-4000-8000-%012X}", 0x70000000u + static_cast<unsigned>(n), static_cast<unsigned>(n));
        keys += key(id, ("Key " + std::to_string(n)).c_str());
    }
    store(keys + "</keys>");
    for (int n : {0, count / 2 + 1, count - 1}) {
        SCOPED_TRACE(n);
        GUID out = unset;
        ASSERT_HR(S_OK, dlp_->get_special_key_guid((L"key " + std::to_wstring(n)).c_str(), &out));
        EXPECT_EQ(0x70000000u + static_cast<unsigned>(n), out.Data1);
        EXPECT_EQ(static_cast<unsigned char>(n & 0xFF), out.Data4[7]);
    }
    GUID out = unset;
    EXPECT_HR(S_FALSE, dlp_->get_special_key_guid(L"Key 20000", &out));
}

TEST_F(dlp_fixture, out_untouched_without_a_usable_key) {
    for (const std::string& body : {std::string(), std::string("<keys/>"), "<keys>" + special_key + unset_key + "</keys>"}) {
        SCOPED_TRACE(body);
        store(body);
        GUID out = unset;
        EXPECT_HR(S_FALSE, dlp_->get_special_key_guid(L"Special", &out));
        EXPECT_TRUE(IsEqualGUID(unset, out));
    }
}

TEST_F(dlp_fixture, core_failure_passed_through_with_one_error_line) {
    const struct {
        const char* inject;
        HRESULT result;
    } cases[] = {
        {"<fail function=\"get_keys\" hresult=\"0x80004005\"/>", E_FAIL},
        {"<fail function=\"get_keys\" status=\"-7\"/>", static_cast<HRESULT>(-7)},
        {"<reply function=\"get_keys\"><value>no keys here</value></reply>", static_cast<HRESULT>(0x8007000D)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inject);
        store("<keys>" + key("{11111111-1111-1111-1111-111111111111}", "Finance") + "</keys><inject>" + c.inject +
              "</inject>");
        process_trace().clear();
        GUID out = unset;
        EXPECT_EQ(c.result, dlp_->get_special_key_guid(L"Finance", &out));
        EXPECT_TRUE(IsEqualGUID(unset, out));
        const std::wstring text = process_trace().text();
        // One error line ("...: Error: 0x..." or, for codes with facility bits, "...: SpecialError: 0x...").
        const std::wstring line = L"HX_automation_dlp_impl::get_special_key_guid: ";
        const size_t first = text.find(line);
        ASSERT_NE(std::wstring::npos, first) << narrow(text);
        EXPECT_NE(std::wstring::npos, text.find(L"Error: 0x", first));
        EXPECT_EQ(std::wstring::npos, text.find(line, first + 1));
        EXPECT_NE(std::wstring::npos, text.find(L"HX_automation_dlp_impl::get_special_key_guid[0](Finance)"));
    }
}

// The user's hive redirected to a key of this process, where the forced language is set.
class language_scope {
public:
    explicit language_scope(DWORD language) {
        users_.set_dword(L"Software\\Vandrel International\\General\\Language\\Volatile", L"ForcedLanguage", language);
    }

private:
    testing_support::registry_sandbox users_{HKEY_CURRENT_USER};
};

std::wstring folder_name(HX_automation_dlp_ex_i* dlp, HRESULT expected = S_OK) {
    vd::unique_bstr name;
    EXPECT_EQ(expected, dlp->get_container_folder_name(name.put()));
    return name ? std::wstring(name.get()) : L"<null>";
}

TEST_F(dlp_fixture, container_folder_name_in_the_users_language) {
    const struct {
        DWORD language;
        const wchar_t* text;
    } cases[] = {
        {0x0409, L"Qorlex Data Protection"},
        {0x0407, L"Qorlex Datenschutz"},
        {0x0C07, L"Qorlex Datenschutz"},  // Austrian German: the German library
        {0x040C, L"Protection des donn\u00E9es Qorlex"},
        {0x0411, L"Qorlex Data Protection"},  // no Japanese texts: English
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        language_scope scope(c.language);
        EXPECT_EQ(narrow(c.text), narrow(folder_name(dlp_.get())));
    }
    EXPECT_HR(E_INVALIDARG, dlp_->get_container_folder_name(nullptr));
}

TEST(dlp_container_name, null_when_no_library_holds_the_string) {
    // A copy of the module in a folder of its own, without resource libraries beside it.
    com_scope com;
    scratch_dir dir;
    const std::wstring copy = dir / L"QorlexAutomation.dll";
    ASSERT_TRUE(CopyFileW((testing_support::install_dir() + L"\\QorlexAutomation.dll").c_str(), copy.c_str(), FALSE));
    {
        vd::unique_module module(LoadLibraryW(copy.c_str()));
        ASSERT_TRUE(module.valid());
        using get_class_object_fn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
        auto get_class_object = reinterpret_cast<get_class_object_fn>(
            reinterpret_cast<void*>(GetProcAddress(module.get(), "DllGetClassObject")));
        ASSERT_TRUE(get_class_object);
        com_ptr<IClassFactory> factory;
        ASSERT_HR(S_OK, get_class_object(CLSID_HxAutomationDlp, IID_IClassFactory, factory.put_void()));
        com_ptr<HX_automation_dlp_ex_i> dlp;
        ASSERT_HR(S_OK, factory->CreateInstance(nullptr, IID_HX_automation_dlp_ex_i, dlp.put_void()));
        EXPECT_EQ("<null>", narrow(folder_name(dlp.get())));
    }
}

}  // namespace
