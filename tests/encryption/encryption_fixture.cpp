/*
 * Builds the store text that names the test's keys and policies, creates files under those keys
 * through the driver, and reaches the protected volume from behind, by its control channel or its
 * backing folder.
 */
#include "encryption_fixture.h"

#include "vd_guid.h"
#include "volume_control.h"

namespace encryption_fixture {

namespace {

// Left without its closing tag: the constructor appends the extra keys and then closes the
// element.
const char keys_section[] =
    "<keys>\r\n"
    "<key id=\"{11111111-2222-3333-4444-555555555555}\" algorithm=\"VD12\" strength=\"256\">"
    "<name>Stored</name><secret>c2VjcmV0IG9mIHRoZSBzdG9yZWQga2V5IGluIHRoZSB0ZXN0</secret></key>\r\n"
    "<key id=\"{22222222-2222-3333-4444-555555555555}\" algorithm=\"VD12\" strength=\"256\">"
    "<name>Other</name><secret>YW5vdGhlciBzZWNyZXQ=</secret></key>\r\n";
const char volume_section[] =
    "<volume_key drive=\"R\" id=\"{D1D1D1D1-0000-0000-0000-00000000CD01}\"/>\r\n";

// The workers' policies as a store without policies of its own answers them: both off. (A policy the
// core service cannot answer ends the worker instead.)
const char default_policies[] =
    "<policy_values><policy name=\"preserve_file_time\" value=\"false\"/>"
    "<policy name=\"use_secure_delete\" value=\"false\"/></policy_values>\r\n";

}  // namespace

core_store_file::core_store_file(const std::string& policies, const std::string& extra_keys) {
    // Policies given by a test replace the defaults whole and go in outside the keys element, so
    // they may bring further sections along.
    store_.write(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<core_store>\r\n") +
                 (policies.empty() ? std::string(default_policies) : policies) +
                 keys_section + extra_keys + "</keys>\r\n" + volume_section + "</core_store>\r\n");
}

void create_file(const std::wstring& path, const std::string& text, const GUID& key) {
    auto d = driver();
    ASSERT_TRUE(d);
    HX_key_id_record record{};
    record.set = 1;
    record.guid = key;
    // The key has to be set before the write below creates the content; a null record asks for a
    // plain file.
    ASSERT_HR(d->set_new_file_key(path.c_str(), IsEqualGUID(key, GUID_NULL) ? nullptr : &record), S_OK);
    testing_support::write_file(path, text);
}

void forget_volume_key(const GUID& key) {
    testing_support::volume_control control;
    ASSERT_TRUE(control.valid());
    const std::string reply = control.ask("forget " + testing_support::narrow(VD_guid(key).get_string()));
    // Only these two replies fail the test; any other answer passes.
    ASSERT_NE(reply, "write failed");
    ASSERT_NE(reply, "read failed");
}

std::wstring backing_path(const std::wstring& path) {
    char prefix[1024] = {};
    GetEnvironmentVariableA("QORLEX_PREFIX", prefix, sizeof prefix);
    // Dropping two characters removes the drive, so the path must start with one: "Q:\a.txt" under
    // prefix "/p" gives "Z:\p\qorlex-volume-backing\a.txt".
    std::wstring backing = L"Z:" + testing_support::widen(prefix) + L"/qorlex-volume-backing" + path.substr(2);
    // Callers may put "\\?\" in front, and Win32 does not convert forward slashes in that form.
    for (auto& c : backing)
        if (c == L'/') c = L'\\';
    return backing;
}

}  // namespace encryption_fixture
