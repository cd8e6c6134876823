// Language selection and string lookup against the installed resource libraries. The user's hive is
// redirected to a private key of this process, so the settings written here touch no other suite.
#include "test_support.h"
#include "vd_language.h"
#include "vd_module.h"
#include "vd_string.h"

#include <string>

namespace {

constexpr wchar_t k_volatile_key[] = L"Software\\Vandrel International\\General\\Language\\Volatile";
constexpr wchar_t k_language_key[] = L"Software\\Vandrel International\\General\\Language";

// HKEY_CURRENT_USER of this process is a fresh key under the real hive for the life of the object; the
// module under test is the installed one, so that its folder holds the resource libraries.
class language_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        private_path_ = L"Software\\QorlexTests\\language_" + std::to_wstring(GetCurrentProcessId());
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, private_path_.c_str(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, private_.put(), nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_CURRENT_USER, private_.get()));
        module_.reset(LoadLibraryExW((testing_support::install_dir() + L"\\QorlexAutomation.dll").c_str(), nullptr,
                                     DONT_RESOLVE_DLL_REFERENCES));
        ASSERT_TRUE(module_.valid()) << GetLastError();
        set_module_instance(module_.get());
    }
    void TearDown() override {
        set_module_instance(nullptr);
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        private_.reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, private_path_.c_str());
    }

    void set_language(const wchar_t* key, const wchar_t* value, DWORD language) {
        vd::unique_hkey k;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, k.put(), nullptr));
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetValueExW(k.get(), value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&language), 4));
    }
    void forced(DWORD language) { set_language(k_volatile_key, L"ForcedLanguage", language); }
    void preferred(DWORD language) { set_language(k_language_key, L"PreferredLanguage", language); }

    static std::wstring text(unsigned id) {
        const VD_string s(static_cast<unsigned long long>(id), VD_string::kind_resource);
        return s.is_null() ? L"<null>" : s.get_string();
    }

private:
    std::wstring private_path_;
    vd::unique_hkey private_;
    vd::unique_module module_;
};

TEST(language_pick, first_non_zero_source_with_the_ui_language_0578_skipped) {
    struct {
        vd::language_sources sources;
        DWORD expected;
    } cases[] = {
        {{0x0407, 0x040C, 0x0410, 0x0411, 0x0412}, 0x0407},
        {{0, 0x040C, 0x0410, 0x0411, 0x0412}, 0x040C},
        {{0, 0, 0x0410, 0x0411, 0x0412}, 0x0410},
        {{0, 0, 0x0578, 0x0411, 0x0412}, 0x0411},
        {{0, 0, 0, 0, 0x0412}, 0x0412},
        {{0, 0, 0x0578, 0, 0}, 0x0409},
        {{0x12345, 0, 0, 0, 0}, 0x12345},  // a registry value is passed on whole
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, vd::pick_language(c.sources));

    WORD chain[5];
    vd::language_fallback_chain(0x0807, chain);
    const WORD expected[5] = {0x0807, 0x0007, 0x0407, 0x0409, 0x0009};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(expected[i], chain[i]) << i;
}

TEST_F(language_fixture, registry_values_choose_the_language) {
    const vd::language_sources system{0, 0, GetUserDefaultUILanguage(), GetUserDefaultLangID(),
                                      GetSystemDefaultLangID()};
    EXPECT_EQ(vd::pick_language(system), get_language_id()) << "without settings the system's languages";
    forced(0x0407);
    preferred(0x040C);
    EXPECT_EQ(0x0407u, get_language_id());
    EXPECT_EQ(L"Qorlex Datenschutz", text(25000));
    forced(0);
    EXPECT_EQ(0x040Cu, get_language_id());
    EXPECT_EQ(L"Protection des donn\x00e9\x0065s Qorlex", text(25000));
    // A value of another type counts as absent.
    vd::unique_hkey k;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, k_language_key, 0, KEY_SET_VALUE, k.put()));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k.get(), L"PreferredLanguage", 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(L"1036"), 10));
    EXPECT_NE(0x040Cu, get_language_id());
}

// Each step of the chain has a file to find or miss: the region's library, the language's library,
// the neutral library in the chain's languages, and its first listed language.
TEST_F(language_fixture, fallback_chain_over_the_real_files) {
    forced(0x0807);
    EXPECT_NE(std::wstring::npos, text(350).find(L"(Schweiz)")) << "QorResource_0807.dll";
    EXPECT_EQ(L"Qorlex Datenschutz (Deutsch)", text(351)) << "an empty entry in _0807 counts as missing: _0007";
    EXPECT_EQ(L"Qorlex Datenschutz", text(25000)) << "neither variant has it: the neutral file in 0x0407";
    EXPECT_EQ(L"Protezione dei dati Qorlex", text(352)) << "no language of the chain: the first listed";
    EXPECT_EQ(L"<null>", text(359)) << "an id no file holds";

    forced(0x0407);
    EXPECT_NE(std::wstring::npos, text(350).find(L"ausgef\x00fchrt.")) << "QorResource_0407.dll";
    EXPECT_EQ(L"Qorlex Datenschutz (Deutsch)", text(351)) << "the file lacking 351 still served 350 first";
    EXPECT_NE(std::wstring::npos, text(350).find(L"ausgef\x00fchrt.")) << "and serves again from the cache";

    forced(0x0411);  // no Japanese anywhere: the neutral file's English
    EXPECT_EQ(L"Qorlex Data Protection", text(351));
    EXPECT_EQ(0u, text(350).find(L"Random numbers"));
}

TEST_F(language_fixture, partner_range_comes_from_oem_files_first) {
    forced(0x0407);
    EXPECT_EQ(L"Halvorn Sichere Dateien", text(20001)) << "oem_0407.dll";
    EXPECT_EQ(L"Halvorn", text(20000)) << "oem.dll";
    EXPECT_EQ(L"Qorlex Datenschutz", text(25000)) << "25000 is outside the partner range";
    forced(0x0409);
    EXPECT_EQ(L"Halvorn Secure Files", text(20001));
    EXPECT_EQ(L"Qorlex Data Protection", text(25000));
    EXPECT_EQ(L"<null>", text(20002));
}

}  // namespace
