// is_device_protected_by_encryption through CoCreateInstance, with the core service companion answering
// from a store file that this process names (QORLEX_CORE_STORE).
#include "product_state.h"
#include "hx_identifiers.h"
#include "registry_sandbox.h"
#include "test_support.h"

#include <string>
#include <vector>

namespace {

using testing_support::com_scope;
using testing_support::scratch_dir;
using testing_support::process_trace;

// The decision lines of the method; each decision writes exactly one of them.
const wchar_t* const k_decisions[] = {
    L"Removable media is NOT controlled at all --> Not encrypted.",
    L"Removable media set to be decrypted --> Not encrypted.",
    L"Removable media key set to '",
    L"Unable to read policies!",
    L"Unable to interpret policies!",
    L"Encryption policy + no stick_exemptions found --> Encrypted.",
    L"Stick is exempted by matching '",
    L"Encryption policy + no matching stick_exemptions --> Encrypted.",
};

// The decision lines in the text.
std::vector<std::wstring> decisions_in(const std::wstring& text) {
    // The result is grouped by the order of k_decisions, not by where the lines stand in the text.
    // That makes no difference to the test below, which expects either one entry or none.
    std::vector<std::wstring> found;
    for (const wchar_t* d : k_decisions) {
        // The search goes on one character after each hit, so a decision written twice gives two
        // entries and fails the comparison with a single expected line.
        for (size_t at = text.find(d); at != std::wstring::npos; at = text.find(d, at + 1)) {
            // An entry runs from the matched beginning to the end of its line, so the open-ended
            // beginning "Removable media key set to '" comes back with its value, as in "Removable
            // media key set to 'local' --> Not encrypted.". A last line without a newline is taken
            // to the end of the text.
            const size_t end = text.find(L'\n', at);
            found.push_back(text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at));
        }
    }
    return found;
}

// The same code as in the hresult attributes of the <fail> elements below, so a match shows that
// the core's failure comes back unchanged. The cast is needed because the literal is too large for
// a signed 32-bit HRESULT.
constexpr HRESULT k_injected = static_cast<HRESULT>(0x80070005);

// Name and value go into the attributes unescaped, so neither may hold a quote, an ampersand or an
// opening angle bracket.
std::string policy(const char* name, const char* value) {
    return std::string("<policy name=\"") + name + "\" value=\"" + value + "\"/>";
}

// A store with the two policies and, unless null, the given policy document content.
std::string store(const char* control, const char* key, const char* document, const std::string& inject = "") {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<core_store><policy_values>";
    s += policy("enable_removable_media_control", control) + policy("removable_media_key", key);
    s += "</policy_values>";
    // The document is nested as markup, not as escaped text. Null leaves the whole element out,
    // which is a different case from an empty "<policies/>"; the table below has both.
    if (document) s += std::string("<policy_document>") + document + "</policy_document>";
    // The inject element carries <fail> or <reply> entries, which name the core function whose
    // answer they replace. Policies can therefore be valid in the store and still fail when they
    // are asked for.
    if (!inject.empty()) s += "<inject>" + inject + "</inject>";
    return s + "</core_store>";
}

class device_decision : public ::testing::Test {
protected:
    void SetUp() override {
        // Called before the object is created, with the result unused; the tests reach the same
        // trace through this function later.
        process_trace();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // pointer without a check.
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_HxAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_HX_automation_ex5_i,
                                         automation.put_void()));
    }
    // The object stays the same while the store file is replaced on each call, so a case passes
    // only if the answer follows the file just written and not an earlier one.
    HRESULT decide(const std::string& store_text, const wchar_t* device) {
        store_.write(store_text);
        return automation->is_device_protected_by_encryption(device);
    }

    // Declared first because members are destroyed in reverse order: the interface pointer below
    // is released while COM is still initialised.
    com_scope com;
    scratch_dir dir;
    testing_support::core_store_file store_;
    vd::com_ptr<HX_automation_ex5_i> automation;
};

// The exemption cases match fragments of this string: "4C53000123" is the start of the serial part
// and "Prod_Stick" lies in the middle part. A change here must keep both, and must not bring in
// "Ven_Other".
const wchar_t k_device[] = L"USBSTOR\\Disk&Ven_Acme&Prod_Stick\\4C530001230815112345&0";
const char k_guid[] = "{6B1A3C55-0D4E-4F21-9A77-1C2B3D4E5F60}";

// Each row pairs a store with the exact result and the decision line in the trace. The rows follow
// the order of the decision: the control policy first, then the key policy, then the exemptions.
// The row with a failing key policy shows that order, since control "0" answers before the failure
// can matter.
TEST_F(device_decision, policies_and_exemptions) {
    const char* exempt_serial = "<policies><stick_exemptions><device_id>4C53000123</device_id></stick_exemptions></policies>";
    struct {
        const char* what;
        // This member hides the function of the same name only inside the struct, so the
        // initialisers below still call the function.
        std::string store;
        // S_OK stands for protected and S_FALSE for not protected. Both count as success, so the
        // comparison has to be exact.
        HRESULT expected;
        const wchar_t* line;  // the decision line, or null for a failure passed on as an error line
    } cases[] = {
        {"control off", store("false", "default_local_key", nullptr), S_FALSE, L"Removable media is NOT controlled at all --> Not encrypted."},
        {"control off wins over a failing key policy",
         store("0", "default_local_key", nullptr, "<fail function=\"get_policy\" name=\"removable_media_key\" hresult=\"0x80070005\"/>"),
         S_FALSE, L"Removable media is NOT controlled at all --> Not encrypted."},
        {"decrypted", store("true", "decrypted", nullptr), S_FALSE, L"Removable media set to be decrypted --> Not encrypted."},
        {"Decrypted is not the word", store("true", "Decrypted", nullptr), S_FALSE, L"Removable media key set to 'Decrypted' --> Not encrypted."},
        {"some other word", store("true", "local", nullptr), S_FALSE, L"Removable media key set to 'local' --> Not encrypted."},
        {"default local key, no exemption element", store("true", "default_local_key", "<policies/>"), S_OK, L"Encryption policy + no stick_exemptions found --> Encrypted."},
        {"a key GUID, no policy document", store("TRUE", k_guid, nullptr), S_OK, L"Encryption policy + no stick_exemptions found --> Encrypted."},
        {"empty stick_exemptions", store("1", k_guid, "<policies><stick_exemptions/></policies>"), S_OK, L"Encryption policy + no matching stick_exemptions --> Encrypted."},
        {"matching fragment", store("true", "default_local_key", exempt_serial), S_FALSE, L"Stick is exempted by matching '4C53000123' --> Not encrypted."},
        {"fragment in other case",
         store("true", "default_local_key", "<policies><stick_exemptions><device_id>4c53000123</device_id></stick_exemptions></policies>"),
         S_OK, L"Encryption policy + no matching stick_exemptions --> Encrypted."},
        {"second fragment matches",
         store("true", k_guid,
               "<policies><stick_exemptions><device_id>Ven_Other</device_id><device_id>Prod_Stick</device_id></stick_exemptions></policies>"),
         S_FALSE, L"Stick is exempted by matching 'Prod_Stick' --> Not encrypted."},
        {"empty exemption value exempts every device",
         store("true", k_guid, "<policies><stick_exemptions><device_id></device_id></stick_exemptions></policies>"), S_FALSE, L"Stick is exempted by matching '' --> Not encrypted."},
        // The client already refuses a reply it cannot parse; its answer is passed on.
        {"policy document that does not parse",
         store("true", k_guid, nullptr, "<reply function=\"get_policies\" text=\"&lt;policies&gt;&lt;stick\"/>"),
         static_cast<HRESULT>(0x8007000D), nullptr},
        {"core failure on the control policy",
         store("true", k_guid, nullptr, "<fail function=\"get_policy\" name=\"enable_removable_media_control\" hresult=\"0x80070005\"/>"),
         k_injected, nullptr},
        {"core failure on the key policy",
         store("true", k_guid, nullptr, "<fail function=\"get_policy\" name=\"removable_media_key\" hresult=\"0x80070005\"/>"),
         k_injected, nullptr},
        {"core refusal on the policy document", store("true", k_guid, nullptr, "<fail function=\"get_policies\" status=\"-7\"/>"),
         static_cast<HRESULT>(-7), nullptr},
        {"control value that is not a boolean", store("yes", k_guid, nullptr), static_cast<HRESULT>(0x8007000D), nullptr},
    };
    for (const auto& c : cases) {
        // Without this, the decision lines of earlier cases would be counted for this one.
        process_trace().clear();
        EXPECT_EQ(c.expected, decide(c.store, k_device)) << c.what;
        const std::wstring text = process_trace().text();
        const std::vector<std::wstring> found = decisions_in(text);
        if (c.line) {
            // Comparing whole vectors checks two things at once: the text of the line, and that no
            // second decision was written.
            EXPECT_EQ(std::vector<std::wstring>{c.line}, found) << c.what;
        } else {
            // A failed query must not also claim a decision, in either direction.
            EXPECT_TRUE(found.empty()) << c.what;
            const size_t error = text.find(L"HX_automation_impl::is_device_protected_by_encryption: ");
            EXPECT_NE(std::wstring::npos, error) << c.what;
            // The search starts at the method's own line, so an error written before it does not
            // count. If that line is missing, the start is npos and this check fails too. The
            // whole trace is printed to show what was written instead.
            EXPECT_NE(std::wstring::npos, text.find(L"Error: 0x", error)) << c.what << testing_support::narrow(text);
        }
    }
}

TEST_F(device_decision, missing_store_is_passed_through) {
    // The scratch folder has no such file, and this test writes no store. The variable is set
    // after the object was created, so the path has to be looked up when the query runs.
    SetEnvironmentVariableW(L"QORLEX_CORE_STORE", (dir / L"none.xml").c_str());
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), automation->is_device_protected_by_encryption(k_device));
}

}  // namespace
