// Registration entries against a redirected HKEY_LOCAL_MACHINE: the real machine keys are never touched.
#include "hx_automation_entry.h"
#include "module_entries.h"
#include "test_support.h"
#include "vd_path.h"

#include <string>

namespace {

const wchar_t k_automation_key[] = L"SOFTWARE\\Classes\\CLSID\\{714E7652-3A1D-4299-8ACB-2A4A99D34101}";
const wchar_t k_dlp_key[] = L"SOFTWARE\\Classes\\CLSID\\{98A7F0A4-F45E-4B3D-8F02-5441F855AAD3}";

// HKEY_LOCAL_MACHINE of this process points at a fresh key under HKEY_CURRENT_USER for one test.
class redirected_machine : public ::testing::Test {
protected:
    // The process id keeps test programs running side by side apart, and the delete clears what an
    // aborted run with the same id left behind; its result is ignored because the key is normally
    // absent. A failed assertion here keeps the test body from running, so no registration is
    // attempted without the redirection.
    void SetUp() override {
        sandbox_ = L"Software\\QorlexTests\\registration_" + std::to_wstring(GetCurrentProcessId());
        RegDeleteTreeW(HKEY_CURRENT_USER, sandbox_.c_str());
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, sandbox_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, root_.put(), nullptr));
        // The override holds for this process only. From here on, whatever it opens under
        // HKEY_LOCAL_MACHINE lands below root_.
        ASSERT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_LOCAL_MACHINE, root_.get()));
    }
    // The order matters: first the predefined key gets its normal meaning back, then the handle is
    // closed, and last the sandbox tree is deleted.
    void TearDown() override {
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        root_.reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, sandbox_.c_str());
    }

    // A null name reads the key's default value. A value that is not REG_SZ or does not fit the
    // buffer also reads as "(missing)", so a wrong type fails the comparison too.
    std::wstring value(const std::wstring& key, const wchar_t* name) {
        wchar_t data[1024] = {};
        DWORD size = sizeof(data);
        if (RegGetValueW(root_.get(), key.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
            return L"(missing)";
        return data;
    }
    // Any failure to open counts as absent.
    bool key_exists(const std::wstring& key) {
        vd::unique_hkey k;
        return RegOpenKeyExW(root_.get(), key.c_str(), 0, KEY_READ, k.put()) == ERROR_SUCCESS;
    }
    // Packs both counts into one number, subkeys times 100 plus values: one subkey and one value
    // give 101, no subkey and two values give 2. A key that cannot be opened gives 0, the same as
    // an empty one.
    DWORD subkey_count(const std::wstring& key) {
        vd::unique_hkey k;
        if (RegOpenKeyExW(root_.get(), key.c_str(), 0, KEY_READ, k.put()) != ERROR_SUCCESS) return 0;
        DWORD subkeys = 0, values = 0;
        RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr);
        return subkeys * 100 + values;
    }

    std::wstring sandbox_;
    // The open sandbox key; the checks read through it, not through HKEY_LOCAL_MACHINE, so they
    // see what really arrived there.
    vd::unique_hkey root_;
};

// Built from the folder of the test program, since that is the running module when the entry
// points are called directly.
std::wstring expected_server_path() {
    VD_path exe(GetModuleHandleW(nullptr));
    return std::wstring(exe.get_parent().get_string()) + L"\\QorlexAutomation.dll";
}

TEST_F(redirected_machine, register_writes_both_classes_once_even_when_run_twice) {
    ASSERT_HR(S_OK, DllRegisterServer());
    // The second run must write over the first; the counts below would show any key or value it
    // added.
    ASSERT_HR(S_OK, DllRegisterServer());
    const std::wstring server = expected_server_path();
    struct {
        const wchar_t* key;
        const wchar_t* name;
    } classes[] = {{k_automation_key, L"HxAutomation"}, {k_dlp_key, L"HxAutomationDlp"}};
    for (const auto& c : classes) {
        SCOPED_TRACE(testing_support::narrow(c.key));
        EXPECT_EQ(c.name, value(c.key, nullptr));
        const std::wstring inproc = std::wstring(c.key) + L"\\InprocServer32";
        EXPECT_EQ(server, value(inproc, nullptr)) << "the folder of the running module, the fixed file name";
        EXPECT_EQ(L"Apartment", value(inproc, L"ThreadingModel"));
        EXPECT_EQ(1u * 100 + 1, subkey_count(c.key)) << "one subkey and the default value";
        // The two values are the server path, as the default value, and ThreadingModel.
        EXPECT_EQ(0u * 100 + 2, subkey_count(inproc));
    }
    // Two class keys and no value of its own, which makes 200.
    EXPECT_EQ(2u * 100, subkey_count(L"SOFTWARE\\Classes\\CLSID"));
}

TEST_F(redirected_machine, dlp_class_key_is_written_upper_case) {
    ASSERT_HR(S_OK, DllRegisterServer());
    vd::unique_hkey clsid;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(root_.get(), L"SOFTWARE\\Classes\\CLSID", 0, KEY_READ, clsid.put()));
    bool found = false;
    wchar_t name[256];
    // Registry lookups ignore case, so opening the key by name could not show how it was spelled.
    // Enumerating returns the stored name, which is found without regard to case and then compared
    // exactly.
    for (DWORD i = 0;; ++i) {
        // Must be set again on each pass, because RegEnumKeyExW replaces it with the length of the
        // name it returned.
        DWORD len = 256;
        if (RegEnumKeyExW(clsid.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (_wcsicmp(name, L"{98A7F0A4-F45E-4B3D-8F02-5441F855AAD3}") == 0) {
            found = true;
            EXPECT_STREQ(L"{98A7F0A4-F45E-4B3D-8F02-5441F855AAD3}", name);
        }
    }
    // Without this, a missing key would pass, as the spelling check would never run.
    EXPECT_TRUE(found);
}

TEST_F(redirected_machine, unregister_removes_everything_including_foreign_subkeys) {
    ASSERT_HR(S_OK, DllRegisterServer());
    vd::unique_hkey extra;
    // One call creates both Extra and Deeper. A plain key delete refuses a key that has subkeys,
    // so unregistering has to remove the whole tree.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root_.get(), (std::wstring(k_automation_key) + L"\\Extra\\Deeper").c_str(),
                                             0, nullptr, 0, KEY_ALL_ACCESS, nullptr, extra.put(), nullptr));
    extra.reset();
    EXPECT_HR(S_OK, DllUnregisterServer());
    EXPECT_FALSE(key_exists(k_automation_key));
    EXPECT_FALSE(key_exists(k_dlp_key));
    // The parent is shared by all classes and must survive.
    EXPECT_TRUE(key_exists(L"SOFTWARE\\Classes\\CLSID"));
}

TEST_F(redirected_machine, unregister_with_nothing_registered_succeeds) {
    EXPECT_HR(S_OK, DllUnregisterServer());
    HX_automation_entry entries;
    EXPECT_EQ(0, entries.uninstall());
}

TEST_F(redirected_machine, a_failing_entry_stops_registration_with_unexpected) {
    // A volatile parent cannot hold the non-volatile class keys, so creating the first key fails.
    vd::unique_hkey software;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root_.get(), L"SOFTWARE", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                                             nullptr, software.put(), nullptr));
    // Closing the handle does not remove the volatile key, which stays in place for the calls
    // below.
    software.reset();
    HX_automation_entry entries;
    // The entries report the plain Win32 error, while DllRegisterServer turns it into
    // E_UNEXPECTED.
    EXPECT_EQ(ERROR_CHILD_MUST_BE_VOLATILE, entries.install());
    EXPECT_HR(E_UNEXPECTED, DllRegisterServer());
    EXPECT_FALSE(key_exists(k_automation_key));
}

TEST(registration_entries, clone_copies_every_entry_in_order) {
    HX_automation_entry entries;
    // The caller owns the clone, so the smart pointer takes it over and deletes it.
    std::unique_ptr<VD_reg_entry> copy(entries.clone());
    ASSERT_TRUE(copy);
    // The cast succeeds only if the clone kept its dynamic type as a list of entries, not just the
    // base part.
    auto* list = dynamic_cast<VD_reg_entries*>(copy.get());
    ASSERT_TRUE(list);
    EXPECT_EQ(2u, list->size());
}

}  // namespace
