// The encryption-state queries of HxAutomation through CoCreateInstance, on real files. Encrypted files
// are made on the protected volume through the driver library, with keys from the test's own core store.
#include "product_state.h"
#include "hx_driver_library.h"
#include "hx_identifiers.h"
#include "test_support.h"
#include "volume_control.h"

#include <cstdio>
#include <string>
#include <utility>

namespace {

using testing_support::com_scope;
using testing_support::scratch_dir;
using testing_support::volume_drive;
using testing_support::write_file;

// {5AC0FFEE-0012-4D5A-8E12-57A7E5C0FFEE}: a key of the store, with a secret.
constexpr GUID k_key = {0x5AC0FFEE, 0x0012, 0x4D5A, {0x8E, 0x12, 0x57, 0xA7, 0xE5, 0xC0, 0xFF, 0xEE}};
// Preset for key outputs. Finding it after a call means that no real key was reported.
constexpr GUID k_unset = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
// Preset for state outputs. The tests expect states from 0 to 4, so 77 can only mean that the call
// wrote nothing.
constexpr DWORD k_untouched = 77;

// The policies serve removable_container_status_by_layout: control is on, a default key is set and
// one device is exempt. The key is k_key and has a secret, so files can really be encrypted under
// it.
const char k_store[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<core_store>"
    "<policy_values><policy name=\"enable_removable_media_control\" value=\"true\"/>"
    "<policy name=\"removable_media_key\" value=\"default_local_key\"/></policy_values>"
    "<policy_document><policies><stick_exemptions><device_id>Ven_Trusted</device_id></stick_exemptions></policies>"
    "</policy_document><keys>"
    "<key id=\"{5AC0FFEE-0012-4D5A-8E12-57A7E5C0FFEE}\" algorithm=\"VD12\" strength=\"256\">"
    "<name>Stored</name><secret>c2VjcmV0IG9mIHRoZSBzdG9yZWQga2V5IGluIHRoZSB0ZXN0</secret></key>"
    "</keys></core_store>";

// Copies the characters as they lie in memory, two bytes each with the low byte first, so a
// leading U+FEFF becomes the bytes FF FE at the start of the file.
std::string utf16(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// The length is given because the magic ends in a zero byte: 15 characters and the zero make 16.
// Built from the literal alone, the string would stop before the zero.
const std::string k_magic("WTPXMAGIC010702\0", 16);
// The escape for the mark takes in as many hex digits as follow it. It ends properly here because
// the next character is an angle bracket; a text starting with a letter from A to F would be
// swallowed.
const std::string k_attachment =
    utf16(L"\xFEFF<?xml version=\"1.0\"?>\r\n<Attachment version=\"1.0\">\r\n  <Header>\r\n  </Header>\r\n</Attachment>\r\n");
const std::string k_keystore = utf16(L"\xFEFF<?xml version=\"1.0\"?>\r\n<KeyStore>\r\n</KeyStore>\r\n");

// The volume's control file, for what the driver library does not offer: a file under the special key.
using control_file = testing_support::volume_control;

class state_com : public ::testing::Test {
protected:
    void SetUp() override {
        // The store is written before the object is created, so no call on it can meet an older
        // store.
        store_.write(k_store);
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_HxAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_HX_automation_ex5_i,
                                         automation.put_void()));
    }

    // A file on the protected volume, created under `key` the way the driver creates announced files.
    void create_encrypted(const std::wstring& path, const std::string& content, const GUID& key = k_key) {
        vd::com_ptr<HX_driver_library_i> driver;
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_HX_driver_library, nullptr, CLSCTX_INPROC_SERVER, IID_HX_driver_library_i,
                                         driver.put_void()));
        // The braces zero the whole record, so fields that are not set below go to the driver as
        // zero.
        HX_key_id_record record{};
        record.set = 1;
        record.guid = key;
        // The key must be announced before write_file creates the file, since it applies to a file
        // created afterwards. The announced path ends in the extra character U+ECF7; the file
        // itself is written under the plain path.
        ASSERT_HR(S_OK, driver->set_new_file_key((path + L"\uECF7").c_str(), &record));
        write_file(path, content);
    }

    struct answer {
        HRESULT result;
        DWORD state;
        GUID key;
    };
    // With want_key false the call gets a null key pointer, and key in the answer keeps its
    // preset. The query is expected to take that, and special_key_is_tested_further shows that it
    // can change the state reported.
    answer file_state(const std::wstring& path, bool want_key = true) {
        answer a{E_UNEXPECTED, k_untouched, k_unset};
        a.result = automation->is_file_encrypted(path.c_str(), &a.state, want_key ? &a.key : nullptr);
        return a;
    }
    answer path_state(const std::wstring& path) {
        answer a{E_UNEXPECTED, k_untouched, k_unset};
        a.result = automation->is_path_encrypted(path.c_str(), &a.state, &a.key);
        return a;
    }
    answer handle_state(const std::wstring& path) {
        answer a{E_UNEXPECTED, k_untouched, k_unset};
        // Opened for reading only and with OPEN_EXISTING, so the query neither creates nor changes
        // the file. The handle stays open through the call and closes on return.
        vd::unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(file.valid()) << testing_support::narrow(path);
        a.result = automation->is_file_encrypted_by_handle(file.get(), &a.state, &a.key);
        return a;
    }

    // Declared first and so destroyed last: automation releases its interface while the COM scope
    // still stands.
    com_scope com;
    testing_support::core_store_file store_;
    vd::com_ptr<HX_automation_ex5_i> automation;
};

std::wstring volume() {
    // EXPECT rather than ASSERT, because the fatal form returns without a value and does not
    // compile in a function that returns a string.
    EXPECT_FALSE(volume_drive().empty()) << "the protected volume is not mounted (QORLEX_VOLUME is not set)";
    return volume_drive();
}

TEST_F(state_com, each_state_on_real_files) {
    scratch_dir dir(volume());
    create_encrypted(dir / L"secret.txt", "under the key");
    // The magic follows 1000 filler bytes, so it has to be found at offset 1000, not at the start.
    // archive.exe has the same content without a key, so the two differ only in the driver's
    // answer.
    create_encrypted(dir / L"secret.exe", std::string(1000, 'M') + k_magic);
    write_file(dir / L"archive.exe", std::string(1000, 'M') + k_magic);
    write_file(dir / L"mail.vda", k_attachment);
    write_file(dir / L"keys.xml", k_keystore);
    write_file(dir / L"plain.txt", "plain");
    struct {
        const wchar_t* name;
        HRESULT result;
        DWORD state;
        bool keyed;
    } cases[] = {
        {L"secret.txt", S_OK, 1, true},
        {L"secret.exe", S_OK, 1, true},  // the driver's answer comes before the self-extractor magic
        {L"archive.exe", S_OK, 3, false},
        {L"mail.vda", S_OK, 2, false},
        {L"keys.xml", S_OK, 4, false},
        {L"plain.txt", S_FALSE, 0, false},
    };
    for (const auto& c : cases) {
        const std::wstring path = dir / c.name;
        const std::string what = testing_support::narrow(c.name);
        // For these files the result and the state must be the same whether or not the key is
        // asked for.
        for (bool want_key : {true, false}) {
            const answer a = file_state(path, want_key);
            EXPECT_EQ(c.result, a.result) << what;
            EXPECT_EQ(c.state, a.state) << what;
            if (want_key) {
                EXPECT_TRUE(a.key == (c.keyed ? k_key : k_unset)) << what;
            }
        }
        const answer by_path = path_state(path);
        EXPECT_EQ(c.state, by_path.state) << what;
        EXPECT_TRUE(by_path.key == (c.keyed ? k_key : k_unset)) << what;
        const answer by_handle = handle_state(path);
        EXPECT_EQ(c.result, by_handle.result) << what;
        EXPECT_EQ(c.state, by_handle.state) << what;
        // This query and is_handle_encrypted report the driver's view alone: mail.vda, archive.exe
        // and keys.xml get S_FALSE here although they have states 2, 3 and 4 above.
        EXPECT_EQ(c.keyed ? S_OK : S_FALSE, automation->is_encrypted_by_driver(path.c_str())) << what;
        vd::unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_EQ(c.keyed ? S_OK : S_FALSE, automation->is_handle_encrypted(file.get())) << what;
    }
}

TEST_F(state_com, special_key_is_tested_further) {
    scratch_dir dir(volume());
    const std::string special = "{9670BF2B-DAB0-4198-0000-000000000000}";
    control_file control;
    // The driver must know the special key before a file can be announced under it. The test's
    // core store does not hold this key, so it is handed over through the control file.
    ASSERT_EQ("ok", control.ask("key " + special + " " + std::string(64, '5')));
    for (const auto& [name, content] : {std::pair<const wchar_t*, std::string>{L"special.vda", k_attachment},
                                        std::pair<const wchar_t*, std::string>{L"special.txt", "special"}}) {
        ASSERT_EQ("ok", control.ask("announce " + control_file::volume_path(dir / name) + " " + special));
        write_file(dir / name, content);
        // Confirms that the file really is under the special key. Otherwise the expectations below
        // could pass on a file that was never encrypted.
        ASSERT_EQ("ok file " + special, control.ask("query " + control_file::volume_path(dir / name)));
    }
    // For a file under the special key the content decides: the attachment gives 2 instead of 1,
    // and the plain text below gives S_FALSE with state 0 and no key.
    EXPECT_EQ(2u, file_state(dir / L"special.vda").state);
    const answer plain = file_state(dir / L"special.txt");
    EXPECT_HR(S_FALSE, plain.result);
    EXPECT_EQ(0u, plain.state);
    EXPECT_TRUE(plain.key == k_unset);
    // Asked without a key id, the driver's yes is enough.
    EXPECT_EQ(1u, file_state(dir / L"special.txt", false).state);
}

TEST_F(state_com, missing_files_and_folders) {
    scratch_dir dir(volume());
    const answer missing = file_state(dir / L"missing.txt");
    // 2 is the bare Win32 code ERROR_FILE_NOT_FOUND, not an HRESULT made from it. It is positive,
    // so SUCCEEDED would take it for success; callers have to compare the value.
    EXPECT_EQ(2, missing.result);
    EXPECT_EQ(k_untouched, missing.state);
    EXPECT_TRUE(missing.key == k_unset);

    // A folder under a key, and one with the special key: a missing file in them answers for the folder.
    const std::wstring keyed = dir / L"keyed", special = dir / L"special", open = dir / L"open";
    for (const auto& f : {keyed, special, open}) ASSERT_TRUE(CreateDirectoryW(f.c_str(), nullptr));
    // The marker file is what puts the folder under a key. The folder open gets none and serves as
    // the counterexample.
    write_file(keyed + L"\\.hxkey", std::string("KeyUid:{5AC0FFEE-0012-4D5A-8E12-57A7E5C0FFEE}\r\n\x1A"));
    write_file(special + L"\\.hxkey", std::string("KeyUid:{9670BF2B-DAB0-4198-0000-000000000000}\r\n\x1A"));
    // Neither the folder not nor the file exists, so the answer has to come from keyed, two levels
    // up.
    answer a = path_state(keyed + L"\\not\\there.txt");
    EXPECT_HR(S_OK, a.result);
    EXPECT_EQ(1u, a.state);
    EXPECT_TRUE(a.key == k_key);
    // For a missing file there is no content to test further, so the special key counts as
    // encrypted here, unlike for special.txt.
    a = path_state(special + L"\\not-there.txt");
    EXPECT_HR(S_OK, a.result);
    EXPECT_EQ(1u, a.state);
    // No marker, so the answer is not encrypted. The path query succeeds for a missing file where
    // is_file_encrypted returns 2.
    a = path_state(open + L"\\not-there.txt");
    EXPECT_HR(S_FALSE, a.result);
    EXPECT_EQ(0u, a.state);
    // On a server that does not exist there is no folder to answer for the file, so the not-found
    // code comes back.
    EXPECT_EQ(2, path_state(L"\\\\no-such-server\\share\\x.txt").result);

    DWORD state = k_untouched;
    EXPECT_HR(S_FALSE, automation->is_path_in_rm_container((open + L"\\x.txt").c_str(), &state));
    // S_FALSE is a real answer here, so the state is written: 0 replaces the preset 77.
    EXPECT_EQ(0u, state);
}

TEST_F(state_com, key_marker_files) {
    scratch_dir dir;
    const std::wstring marker = dir / L".hxkey";
    write_file(marker, std::string("KeyUid:{5AC0FFEE-0012-4D5A-8E12-57A7E5C0FFEE}\r\n\x1A"));
    EXPECT_HR(S_OK, automation->is_key_marker_file(marker.c_str()));
    // The same name with other content: a marker that names no key is not a key marker, so the
    // name alone does not decide.
    write_file(marker, std::string("NoEncryption:true\r\n\x1A"));
    EXPECT_HR(S_FALSE, automation->is_key_marker_file(marker.c_str()));
    // The name in capitals is refused without reading: the file is locked against any reader.
    vd::unique_file lock(CreateFileW(marker.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    // The two checks below mean something only while the lock is held. It was opened with share
    // mode 0, so any other attempt to open the file for reading fails.
    ASSERT_TRUE(lock.valid());
    EXPECT_HR(S_FALSE, automation->is_key_marker_file((dir / L".HXKEY").c_str()));
    // The counterpart of the check above: under the exact name the file is opened, and the lock
    // shows as a sharing violation. Windows ignores case in names, so both spellings reach the
    // same file, and S_FALSE for the capitals proves that it was not opened.
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), automation->is_key_marker_file(marker.c_str()));
}

TEST_F(state_com, removable_container_status_by_layout) {
    scratch_dir dir;
    DWORD status = k_untouched;
    // Without a device id the call is refused before status is written, so the preset remains.
    EXPECT_HR(E_INVALIDARG, automation->get_removable_container_status(dir.path().c_str(), nullptr, &status));
    EXPECT_EQ(k_untouched, status);

    // No container: the removable-device decision of the store (control on, default key, one exemption).
    EXPECT_HR(S_OK, automation->get_removable_container_status(dir.path().c_str(), L"USBSTOR\\Ven_Acme", &status));
    EXPECT_EQ(1u, status);
    // The exemption in the store is just Ven_Trusted, without the USBSTOR prefix, so it has to
    // match on part of the device id.
    EXPECT_HR(S_FALSE, automation->get_removable_container_status(dir.path().c_str(), L"USBSTOR\\Ven_Trusted", &status));
    EXPECT_EQ(0u, status);

    ASSERT_TRUE(CreateDirectoryW((dir / L"Halvorn TAVU").c_str(), nullptr));
    write_file(dir / L"Halvorn TAVU\\encrypted.dsk", "disk");
    // The exempt device is used on purpose: it got 0 a moment ago, so 3 shows that a container on
    // the drive decides before the policy does.
    EXPECT_HR(S_OK, automation->get_removable_container_status(dir.path().c_str(), L"USBSTOR\\Ven_Trusted", &status));
    EXPECT_EQ(3u, status);
    write_file(dir / L"Halvorn TAVU\\encrypted.bin.0", "image");
    // encrypted.dsk is still there, so 2 instead of 3 shows that encrypted.bin.0 takes precedence
    // when both exist.
    EXPECT_HR(S_OK, automation->get_removable_container_status(dir.path().c_str(), L"USBSTOR\\Ven_Trusted", &status));
    EXPECT_EQ(2u, status);
}

}  // namespace
