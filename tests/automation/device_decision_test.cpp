// is_device_protected_by_encryption through CoCreateInstance, with the core service companion answering
// from a store file that this process names (QORLEX_CORE_STORE).
#include "hx_identifiers.h"
#include "test_support.h"

#include <string>

namespace {

using testing_support::com_scope;
using testing_support::scratch_dir;

constexpr HRESULT k_injected = static_cast<HRESULT>(0x80070005);

std::string policy(const char* name, const char* value) {
    return std::string("<policy name=\"") + name + "\" value=\"" + value + "\"/>";
}

// A store with the two policies and, unless null, the given policy document content.
std::string store(const char* control, const char* key, const char* document, const std::string& inject = "") {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<core_store><policy_values>";
    s += policy("enable_removable_media_control", control) + policy("removable_media_key", key);
    s += "</policy_values>";
    if (document) s += std::string("<policy_document>") + document + "</policy_document>";
    if (!inject.empty()) s += "<inject>" + inject + "</inject>";
    return s + "</core_store>";
}

class device_decision : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SetEnvironmentVariableW(L"QORLEX_CORE_STORE", store_path.c_str()));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_HxAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_HX_automation_ex5_i,
                                         automation.put_void()));
    }
    void TearDown() override { SetEnvironmentVariableW(L"QORLEX_CORE_STORE", nullptr); }

    HRESULT decide(const std::string& store_text, const wchar_t* device) {
        testing_support::write_file(store_path, store_text);
        return automation->is_device_protected_by_encryption(device);
    }

    com_scope com;
    scratch_dir dir;
    std::wstring store_path = dir / L"core_store.xml";
    vd::com_ptr<HX_automation_ex5_i> automation;
};

const wchar_t k_device[] = L"USBSTOR\\Disk&Ven_Acme&Prod_Stick\\4C530001230815112345&0";
const char k_guid[] = "{6B1A3C55-0D4E-4F21-9A77-1C2B3D4E5F60}";

TEST_F(device_decision, policies_and_exemptions) {
    const char* exempt_serial = "<policies><stick_exemptions><device_id>4C53000123</device_id></stick_exemptions></policies>";
    struct {
        const char* what;
        std::string store;
        HRESULT expected;
    } cases[] = {
        {"control off", store("false", "default_local_key", nullptr), S_FALSE},
        {"control off wins over a failing key policy",
         store("0", "default_local_key", nullptr, "<fail function=\"get_policy\" name=\"removable_media_key\" hresult=\"0x80070005\"/>"),
         S_FALSE},
        {"decrypted", store("true", "decrypted", nullptr), S_FALSE},
        {"Decrypted is not the word", store("true", "Decrypted", nullptr), S_FALSE},
        {"some other word", store("true", "local", nullptr), S_FALSE},
        {"default local key, no exemption element", store("true", "default_local_key", "<policies/>"), S_OK},
        {"a key GUID, no policy document", store("TRUE", k_guid, nullptr), S_OK},
        {"empty stick_exemptions", store("1", k_guid, "<policies><stick_exemptions/></policies>"), S_OK},
        {"matching fragment", store("true", "default_local_key", exempt_serial), S_FALSE},
        {"fragment in other case",
         store("true", "default_local_key", "<policies><stick_exemptions><device_id>4c53000123</device_id></stick_exemptions></policies>"),
         S_OK},
        {"second fragment matches",
         store("true", k_guid,
               "<policies><stick_exemptions><device_id>Ven_Other</device_id><device_id>Prod_Stick</device_id></stick_exemptions></policies>"),
         S_FALSE},
        {"empty exemption value exempts every device",
         store("true", k_guid, "<policies><stick_exemptions><device_id></device_id></stick_exemptions></policies>"), S_FALSE},
        // The client already refuses a reply it cannot parse; its answer is passed on.
        {"policy document that does not parse",
         store("true", k_guid, nullptr, "<reply function=\"get_policies\" text=\"&lt;policies&gt;&lt;stick\"/>"),
         static_cast<HRESULT>(0x8007000D)},
        {"core failure on the control policy",
         store("true", k_guid, nullptr, "<fail function=\"get_policy\" name=\"enable_removable_media_control\" hresult=\"0x80070005\"/>"),
         k_injected},
        {"core failure on the key policy",
         store("true", k_guid, nullptr, "<fail function=\"get_policy\" name=\"removable_media_key\" hresult=\"0x80070005\"/>"),
         k_injected},
        {"core refusal on the policy document", store("true", k_guid, nullptr, "<fail function=\"get_policies\" status=\"-7\"/>"),
         static_cast<HRESULT>(-7)},
        {"control value that is not a boolean", store("yes", k_guid, nullptr), static_cast<HRESULT>(0x8007000D)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, decide(c.store, k_device)) << c.what;
}

TEST_F(device_decision, missing_store_is_passed_through) {
    SetEnvironmentVariableW(L"QORLEX_CORE_STORE", (dir / L"none.xml").c_str());
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), automation->is_device_protected_by_encryption(k_device));
}

}  // namespace
