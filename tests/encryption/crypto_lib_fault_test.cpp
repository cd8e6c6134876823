// Crypto_lib's failures: a missing install folder or library, a library without the factory, and a
// library (krc_faulty_library.dll, installed under the product's names in a scratch folder) whose
// factory and interfaces misbehave. The real library is never loaded in this process.
#include "crypto_lib.h"
#include "registry_sandbox.h"

#include <vector>

namespace {

using testing_support::registry_sandbox;
using testing_support::scratch_dir;
using testing_support::process_trace;

const wchar_t k_product[] = L"SOFTWARE\\Halvorn\\Ormaline";

// Keeps everything up to and including the last backslash of the running executable's path, so
// C:\t\suite.exe with krc_no_export.dll gives C:\t\krc_no_export.dll. The DLLs must therefore sit
// beside the test executable.
std::wstring test_binary(const wchar_t* name) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir(self);
    dir.resize(dir.rfind(L'\\') + 1);
    return dir + name;
}

class crypto_lib_faults : public ::testing::Test {
protected:
    // The factory is shut down before the registry values change, so the next call initialises
    // again from them. The trace is cleared last, so a test sees only lines that its own calls
    // caused.
    void SetUp() override {
        process_trace();
        Crypto_lib::shutdown_system_factory();
        SetEnvironmentVariableW(L"QORLEX_KRC_FAULT", nullptr);
        registry.set_string(k_product, L"InstallDir", folder.path());
        registry.set_string(k_product, L"FipsMode", L"0");
        process_trace().clear();
    }
    // The fault variable belongs to the whole process and would leak into later tests. The factory
    // goes down here, before the fixture's members are destroyed, because Windows will not delete
    // a DLL file in the scratch folder while it is loaded.
    void TearDown() override {
        SetEnvironmentVariableW(L"QORLEX_KRC_FAULT", nullptr);
        Crypto_lib::shutdown_system_factory();
    }
    static bool encrypt_something() {
        uint8_t key[32] = {1}, iv[32] = {2}, data[40] = {3};
        return Crypto_lib::lib_encrypt_buffer(key, iv, data, sizeof(data));
    }
    // Uses the name looked up while FipsMode is 0. A failed ASSERT_TRUE leaves only this helper;
    // the calling test carries on.
    void install_faulty() {
        ASSERT_TRUE(CopyFileW(test_binary(L"krc_faulty_library.dll").c_str(), (folder / L"qorcc64.dll").c_str(), FALSE));
    }

    registry_sandbox registry;
    scratch_dir folder;
};

TEST_F(crypto_lib_faults, without_install_dir_every_member_answers_false) {
    registry.remove_value(k_product, L"InstallDir");
    registry.remove_value(k_product, L"FipsMode");
    bool fips = false;
    EXPECT_FALSE(Crypto_lib::get_fips_mode(fips));
    EXPECT_FALSE(encrypt_something());
    uint8_t derived[32];
    const uint8_t salt[32] = {};
    EXPECT_FALSE(Crypto_lib::generate_hash(L"pw", 1000, salt, 32, 32, nullptr, derived));
    const std::wstring text = process_trace().text();
    EXPECT_NE(std::wstring::npos, text.find(L"This means ORMA is in non FIPS mode\n"));
    EXPECT_NE(std::wstring::npos, text.find(L"No key found.\n"));
}

TEST_F(crypto_lib_faults, missing_library_is_tried_again_on_the_next_call) {
    EXPECT_FALSE(encrypt_something());
    EXPECT_TRUE(process_trace().contains(L"Crypto library not found"));
    // No shutdown comes between the two calls, so this passes only if the first failure was not
    // remembered.
    install_faulty();
    EXPECT_TRUE(encrypt_something());
}

TEST_F(crypto_lib_faults, library_without_factory_export) {
    // The FIPS name holds a DLL that lacks the export.
    ASSERT_TRUE(CopyFileW(test_binary(L"krc_no_export.dll").c_str(), (folder / L"qorccf64.dll").c_str(), FALSE));
    registry.set_string(k_product, L"FipsMode", L"1");
    EXPECT_FALSE(encrypt_something());
    EXPECT_TRUE(process_trace().contains(L"Failed to get the factory procaddress"));
    // Passes a path directly, so neither InstallDir nor FipsMode picks the file; this reaches the
    // load failure rather than the missing export.
    EXPECT_FALSE(Crypto_lib::init_crypto((folder / L"absent.dll").c_str()));
    EXPECT_TRUE(process_trace().contains(L"Failed to load the crypto library"));
}

TEST_F(crypto_lib_faults, misbehaving_library_answers_false_with_its_trace_line) {
    install_faulty();
    using fn = long (*)();
    // Each row pairs a value of the fault variable with a line the trace must contain; `also` is a
    // second required line, or null when one is enough.
    const struct {
        const wchar_t* fault;
        const wchar_t* line;
        const wchar_t* also;
    } cases[] = {
        {L"null_factory", L"Failed to initialize crypto library", L"Failed to get crypto factory"},
        {L"no_interface", L"Failed to get TLVi_crypto_disk_algs interface\n", L"[0xCC00000A] Can't find interface"},
        {L"wrong_type", L"Factory returned a class of the wrong type", L"[0xCC000007] "},
        {L"no_algorithm", L"Did not find algorithm with ID=0x12 \n", nullptr},
        {L"no_crypt", L"Extended ORMA crypto APIs not supported by this DLL\n", nullptr},
        {L"crypt_fails", L"Failed to encrypt (rc=cc000006) \n", nullptr},
    };
    for (const auto& c : cases) {
        // Without this shutdown the factory from the previous row would stay in use. Clearing the
        // trace keeps an earlier row's line from satisfying this one.
        Crypto_lib::shutdown_system_factory();
        process_trace().clear();
        SetEnvironmentVariableW(L"QORLEX_KRC_FAULT", c.fault);
        EXPECT_FALSE(encrypt_something()) << testing_support::narrow(c.fault);
        const std::wstring text = process_trace().text();
        EXPECT_NE(std::wstring::npos, text.find(c.line)) << testing_support::narrow(c.fault) << "\n"
                                                         << testing_support::narrow(text);
        if (c.also) {
            EXPECT_NE(std::wstring::npos, text.find(c.also)) << testing_support::narrow(c.fault);
        }
    }
    // The trace was cleared at the start of each round, so this line comes from the last row,
    // crypt_fails.
    EXPECT_TRUE(process_trace().contains(L"Failed to perform encryption\n"));
    // The object of the wrong type went back to the library.
    auto released = reinterpret_cast<fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW((folder / L"qorcc64.dll").c_str()), "krc_faulty_released_impostors")));
    // GetModuleHandleW finds only modules already loaded, so this lookup has to come before the
    // shutdown below.
    ASSERT_NE(nullptr, released);
    // Only the wrong_type row hands out such an object, so one release is expected: 0 would mean a
    // leak, 2 a double release.
    EXPECT_EQ(1, released());

    // The hash generator's lookups fail the same way, with the text of the lookup.
    Crypto_lib::shutdown_system_factory();
    process_trace().clear();
    SetEnvironmentVariableW(L"QORLEX_KRC_FAULT", L"no_interface");
    const uint8_t salt[32] = {};
    uint8_t derived[32];
    EXPECT_FALSE(Crypto_lib::generate_hash(L"pw", 1000, salt, 32, 32, nullptr, derived));
    EXPECT_TRUE(process_trace().contains(L"Can't find KRCi_buffer"));
}

}  // namespace
