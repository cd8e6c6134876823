// The core service client against the installed core service, reached through COM activation.
#include "core_store_fixture.h"
#include "hx_core_com.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Drives the client end to end: the fixture supplies a store file, the client sends each request
// to the service, and the tests check both the returned HRESULT and the out parameters. A client
// built with 0 works in user mode and one built with 1 in service mode. Tests that need a special
// answer call write_store first, whose reply and fail elements name the function they apply to.
// The constant here is the result expected when a reply arrives but cannot be used.
const HRESULT invalid_data = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

using core_client = core_store_fixture;

TEST_F(core_client, every_operation_answers_from_the_store) {
    HX_core_com core(0);
    BOOL flag = FALSE;
    ASSERT_HR(S_OK, core.get_policy_value(L"enable_removable_media_control", &flag));
    EXPECT_TRUE(flag);
    VD_string text;
    ASSERT_HR(S_OK, core.get_policy_value(L"removable_media_key", text));
    EXPECT_TRUE(text == L"default_local_key");

    ASSERT_HR(S_OK, core.get_policies(text));
    ASSERT_FALSE(text.is_empty());
    // The policies come back as a whole document that begins with a byte order mark. The assertion
    // before this one guarantees that there is a first character to read.
    EXPECT_EQ(0xFEFF, text.get_string()[0]);
    // The ampersand is still written as an entity because get_policies hands over the raw XML
    // text, not parsed values.
    EXPECT_NE(nullptr, wcsstr(text.get_string(), L"<device_id>USBSTOR\\Disk&amp;Ven_T</device_id>"));

    HX_encryption_keys* raw_keys = nullptr;
    ASSERT_HR(S_OK, core.get_keys(&raw_keys));
    // The caller owns the list that get_keys returns, so it is wrapped before an assertion can
    // leave the test.
    std::unique_ptr<HX_encryption_keys> keys(raw_keys);
    ASSERT_EQ(2u, keys->size());
    VD_string name;
    EXPECT_EQ(1, (*keys)[0].get_name(name));
    EXPECT_TRUE(name == L"Finance");
    // Null out pointers ask only whether a secret is present; 0 means there is none.
    EXPECT_EQ(0, (*keys)[0].get_secret(nullptr, nullptr)) << "key material never leaves the store";
    const HX_key_id* id = nullptr;
    ASSERT_EQ(1, (*keys)[1].get_key_id(&id));
    EXPECT_TRUE(id->is_special());

    HX_policies* raw = nullptr;
    ASSERT_HR(S_OK, core.get_extension_exemption_policies(&raw));
    // The same raw pointer receives the next list too, so each list must have its owner before the
    // following call overwrites the pointer.
    std::unique_ptr<HX_policies> exemptions(raw);
    ASSERT_EQ(2u, exemptions->size());
    EXPECT_TRUE((*exemptions)[1].get_extension_exemption_policy()->get_extension() == L"lnk");
    ASSERT_HR(S_OK, core.get_cloud_sync_folder_policies(&raw));
    std::unique_ptr<HX_policies> cloud(raw);
    ASSERT_EQ(1u, cloud->size());
    EXPECT_TRUE((*cloud)[0].get_cloud_sync_folder_policy()->is_decrypted());
}

TEST_F(core_client, random_numbers_in_service_mode) {
    HX_core_com core(1);
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_HR(S_OK, core.get_random_number(a));
    ASSERT_HR(S_OK, core.get_random_number(b));
    // Two equal draws of 32 random bytes are practically impossible. Both buffers start zeroed, so
    // a call that reported success without filling its buffer twice would be caught here as well.
    EXPECT_NE(0, memcmp(a, b, sizeof a));
    // Service mode serves the other operations too.
    BOOL flag = FALSE;
    EXPECT_HR(S_OK, core.get_policy_value(L"enable_removable_media_control", &flag));
}

TEST_F(core_client, bool_replies) {
    // Each row gives a policy in the store, the expected result and the expected out value. The 7
    // is neither TRUE nor FALSE, so it can only survive if the client never wrote to the variable.
    const struct {
        const wchar_t* policy;
        HRESULT hr;
        BOOL value;
    } cases[] = {
        {L"shouting", S_OK, TRUE},        // "TRUE": case is ignored
        {L"numeric", S_OK, FALSE},        // "0"
        {L"maybe", invalid_data, 7},      // not one of the four words: out untouched
        {L"no_such_policy", -2, 7},       // the service's refusal, passed through
    };
    HX_core_com core(0);
    for (const auto& c : cases) {
        // Reset for each row; otherwise a value left by the row before could pass for an untouched
        // one.
        BOOL value = 7;
        EXPECT_HR(c.hr, core.get_policy_value(c.policy, &value)) << testing_support::narrow(c.policy);
        EXPECT_EQ(c.value, value) << testing_support::narrow(c.policy);
    }
}

// Covers three ways to miss the expected element: a value where keys belong, keys where a value
// belongs, and a policies text that breaks off inside a tag.
TEST_F(core_client, replies_without_their_element_are_invalid_data_and_touch_nothing) {
    write_store(
        "<reply function=\"get_keys\"><value>no keys here</value></reply>"
        "<reply function=\"get_policy\"><keys/></reply>"
        "<reply function=\"get_policies\" text=\"&lt;policies&gt;&lt;unfinished\"/>");
    HX_core_com core(0);
    // This address is only compared, never dereferenced. Starting from null would not show the
    // difference between a pointer left alone and one set to null.
    auto* sentinel = reinterpret_cast<HX_encryption_keys*>(0x1234);
    HX_encryption_keys* keys = sentinel;
    EXPECT_HR(invalid_data, core.get_keys(&keys));
    EXPECT_EQ(sentinel, keys);
    VD_string text(L"untouched");
    EXPECT_HR(invalid_data, core.get_policy_value(L"removable_media_key", text));
    EXPECT_TRUE(text == L"untouched");
    EXPECT_HR(invalid_data, core.get_policies(text));
    EXPECT_TRUE(text == L"untouched");
}

// The key has no id, which is enough to void the whole list, so the client reports an error and
// does not return a shorter list.
TEST_F(core_client, a_key_list_with_an_unreadable_key_is_invalid_data) {
    write_store("<reply function=\"get_keys\"><keys><key algorithm=\"VD12\" strength=\"1\"><name>x</name></key></keys></reply>");
    HX_core_com core(0);
    HX_encryption_keys* keys = nullptr;
    EXPECT_HR(invalid_data, core.get_keys(&keys));
    EXPECT_EQ(nullptr, keys);
}

// Policy lists are more lenient than key lists: a reply cut off in the middle and a reply without
// the list element both give S_OK and an empty list. The pointer is still non-null, so a caller
// can walk the list and must delete it.
TEST_F(core_client, policy_replies_that_do_not_parse_give_empty_lists) {
    write_store(
        "<reply function=\"get_cloud_sync_folder_policies\" text=\"&lt;cloud_sync_folders&gt;&lt;clo\"/>"
        "<reply function=\"get_extension_exemption_policies\"><value>nothing</value></reply>");
    HX_core_com core(0);
    HX_policies* raw = nullptr;
    ASSERT_HR(S_OK, core.get_cloud_sync_folder_policies(&raw));
    std::unique_ptr<HX_policies> cloud(raw);
    ASSERT_NE(nullptr, cloud);
    EXPECT_TRUE(cloud->empty());
    ASSERT_HR(S_OK, core.get_extension_exemption_policies(&raw));
    std::unique_ptr<HX_policies> exemptions(raw);
    ASSERT_NE(nullptr, exemptions);
    EXPECT_TRUE(exemptions->empty());

    // A list element whose only policy lacks its mandatory parts: also an empty list.
    write_store("<reply function=\"get_cloud_sync_folder_policies\"><cloud_sync_folders><cloud_sync_folder>"
                "<name>F</name></cloud_sync_folder></cloud_sync_folders></reply>");
    // The store was rewritten after this client was created, and the same client must see the new
    // reply on its next call.
    ASSERT_HR(S_OK, core.get_cloud_sync_folder_policies(&raw));
    // Frees the first cloud list and takes over the new one. The raw pointer last held the
    // exemption list, which already has its own owner.
    cloud.reset(raw);
    ASSERT_NE(nullptr, cloud);
    EXPECT_TRUE(cloud->empty());
}

// A fail element can give its code as a hexadecimal hresult or a decimal status, and can be
// narrowed by policy name or by class. For example, the status -2147024891 is 0x80070005, which is
// E_ACCESSDENIED.
TEST_F(core_client, injected_failures_pass_through_unchanged) {
    write_store(
        "<fail function=\"get_keys\" hresult=\"0x80004005\"/>"
        "<fail function=\"get_policy\" name=\"enable_removable_media_control\" status=\"-7\"/>"
        "<fail function=\"get_random_number\" class=\"service\" hresult=\"0x8007000E\"/>"
        "<fail function=\"get_cloud_sync_folder_policies\" status=\"-2147024891\"/>");
    // One client for each mode, because the random number failure is limited to the service class
    // and the user client has to stay unaffected by it.
    HX_core_com user(0), service(1);
    HX_encryption_keys* keys = nullptr;
    EXPECT_HR(E_FAIL, user.get_keys(&keys));
    EXPECT_EQ(nullptr, keys);
    BOOL flag = 7;
    EXPECT_EQ(-7, user.get_policy_value(L"enable_removable_media_control", &flag));
    // Must be checked before the next call, which succeeds and overwrites the flag.
    EXPECT_EQ(7, flag);
    EXPECT_HR(S_OK, user.get_policy_value(L"shouting", &flag)) << "only the named policy fails";
    unsigned char bytes[32] = {};
    EXPECT_HR(E_OUTOFMEMORY, service.get_random_number(bytes));
    EXPECT_HR(S_OK, user.get_random_number(bytes)) << "only the service class fails";
    HX_policies* policies = nullptr;
    EXPECT_HR(E_ACCESSDENIED, user.get_cloud_sync_folder_policies(&policies));
    EXPECT_EQ(nullptr, policies);
}

TEST_F(core_client, a_short_random_result_is_invalid_data) {
    write_store("<reply function=\"get_random_number\" text=\"too short\"/>");
    HX_core_com core(1);
    // Only the first byte is 9. It must survive, which shows that the short reply was not copied
    // in before its length was rejected.
    unsigned char bytes[32] = {9};
    EXPECT_HR(invalid_data, core.get_random_number(bytes));
    EXPECT_EQ(9, bytes[0]);
}

TEST_F(core_client, a_store_that_is_missing_or_broken_fails_the_call) {
    HX_core_com core(0);
    BOOL flag = FALSE;
    // The file breaks off inside an open element, so it exists but cannot be parsed. It is tested
    // before the deletion because a missing file gives a different error.
    testing_support::write_file(store_path(), std::string("<core_store><keys>"));
    EXPECT_HR(invalid_data, core.get_policy_value(L"shouting", &flag));
    DeleteFileW(store_path().c_str());
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), core.get_policy_value(L"shouting", &flag));
    unsigned char bytes[32];
    EXPECT_HR(S_OK, core.get_random_number(bytes)) << "random numbers need no store";
}

// Clients running at the same time must not take each other's single-instance check for a running
// core of the other elevation.
TEST_F(core_client, concurrent_user_mode_calls_all_succeed) {
    // The threads only count failures and keep the latest code; the expectation is checked once on
    // the main thread. With 8 threads making 40 calls each, all 320 must return S_OK.
    std::atomic<int> failures{0};
    std::atomic<HRESULT> last_failure{S_OK};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Each thread builds its own client, so the threads share nothing here but the two
            // atomics.
            HX_core_com core(0);
            for (int i = 0; i < 40; ++i) {
                BOOL flag = FALSE;
                const HRESULT hr = core.get_policy_value(L"shouting", &flag);
                if (hr != S_OK) {
                    ++failures;
                    last_failure = hr;
                }
            }
        });
    // The threads capture locals by reference, so they must end before the counters are read and
    // go out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, failures.load()) << std::hex << last_failure.load();
}

}  // namespace
