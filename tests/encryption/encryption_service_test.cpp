// The encryption service through its facade, against the driver library and the protected volume:
// keys of files by path and by handle, folder keys from marker files, buffers under a key id, and the
// CD-ROM volume key.
#include "encryption_fixture.h"
#include "hx_encryption.h"

using namespace encryption_fixture;
using testing_support::scratch_dir;
using testing_support::volume_drive;
using testing_support::write_file;

namespace {

class encryption_service : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so a missing mount shows up as one
    // clear message and not as a series of wrong keys.
    void SetUp() override { ASSERT_FALSE(volume_drive().empty()) << "the protected volume is not mounted"; }

    // The result starts zeroed, so an id that yields no GUID can be compared with `GUID{}`, as the
    // folder test does for special and unset ids.
    static GUID guid_of(const HX_key_id& id) {
        GUID guid{};
        id.get_guid(&guid);
        return guid;
    }

    testing_support::com_scope com_;
    core_store_file store_;
    // Placed on the protected volume, where files can carry keys; the last test makes its own
    // folder without a drive argument for the opposite case.
    scratch_dir dir_{volume_drive()};
};

TEST_F(encryption_service, plain_and_keyed_files_by_path_and_by_handle) {
    const std::wstring plain = dir_ / L"plain.txt", keyed = dir_ / L"keyed.txt";
    create_file(plain, "nothing to hide", GUID_NULL);
    create_file(keyed, "under the stored key", stored_key);

    EXPECT_FALSE(HX_encryption::is_file_encrypted(VD_path(plain.c_str())));
    EXPECT_FALSE(HX_encryption::get_file_key(VD_path(plain.c_str())).is_set());
    EXPECT_TRUE(HX_encryption::is_file_encrypted(VD_path(keyed.c_str())));
    const HX_key_id by_path = HX_encryption::get_file_key(VD_path(keyed.c_str()));
    EXPECT_TRUE(by_path.is_set());
    EXPECT_FALSE(by_path.is_special());
    EXPECT_EQ(guid_of(by_path), stored_key);

    // The second name is the same file with a view character appended. Both must report the key by
    // handle. Each handle closes at the end of its round, which the exclusive open further down
    // depends on: share mode 0 fails while another handle to the file is open.
    for (const std::wstring& name : {keyed, keyed + L"\uECF7"}) {
        vd::unique_file handle(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(handle.valid());
        EXPECT_TRUE(HX_encryption::is_file_encrypted(handle.get()));
        EXPECT_EQ(guid_of(HX_encryption::get_file_key(handle.get())), stored_key);
    }
    vd::unique_file handle(CreateFileW(plain.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(HX_encryption::is_file_encrypted(handle.get()));
    EXPECT_FALSE(HX_encryption::get_file_key(handle.get()).is_set());

    // A file nobody may open is "not encrypted", whatever its key.
    vd::unique_file exclusive(CreateFileW(keyed.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(exclusive.valid());
    // The same call on the same file answered true above; only the exclusive handle has changed
    // the answer.
    EXPECT_FALSE(HX_encryption::is_file_encrypted(VD_path(keyed.c_str())));
}

TEST_F(encryption_service, folder_keys_and_the_special_id) {
    // The rows are an ordinary key, an id that counts as special and reads back as a null GUID
    // although its marker is not zero, a marker that turns encryption off, and no marker at all.
    struct case_t {
        const char* marker;  // null: no marker file
        DWORD controlled;
        bool special;
        GUID guid;
    } cases[] = {
        {"KeyUid:{11111111-2222-3333-4444-555555555555}\r\n\x1A", 1, false, stored_key},
        {"KeyUid:{9670BF2B-DAB0-4198-0000-000000000000}\r\n\x1A", 1, true, GUID{}},
        {"NoEncryption:1\r\n\x1A", 0, false, GUID{}},
        {nullptr, 0, false, GUID{}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // `n` is raised here, before the checks print it, so a failure that reports 1 belongs to
        // `folder0` and the first row.
        const std::wstring folder = dir_ / (L"folder" + std::to_wstring(n++));
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        if (c.marker) write_file(folder + L"\\.hxkey", std::string(c.marker));
        HX_key_id key;
        EXPECT_EQ(HX_encryption::is_folder_controlled(VD_path(folder.c_str()), &key), c.controlled) << n;
        EXPECT_EQ(key.is_special(), c.special) << n;
        EXPECT_EQ(guid_of(key), c.guid) << n;
        // The key argument is optional, and leaving it out must not change the answer.
        EXPECT_EQ(HX_encryption::is_folder_controlled(VD_path(folder.c_str()), nullptr), c.controlled) << n;
    }
}

TEST_F(encryption_service, buffers_under_a_key_id) {
    unsigned char block[32], copy[32];
    memset(block, 0x55, sizeof block);
    // `copy` starts with the same bytes as `block`, so it first shows that encryption changed the
    // data and then that the result depends on the key.
    memset(copy, 0x55, sizeof copy);
    ASSERT_TRUE(HX_encryption::encrypt_buffer(key_id(stored_key), block, sizeof block));
    EXPECT_NE(memcmp(block, copy, sizeof block), 0);
    ASSERT_TRUE(HX_encryption::encrypt_buffer(key_id(other_key), copy, sizeof copy));
    EXPECT_NE(memcmp(block, copy, sizeof block), 0) << "another key gives another block";
    ASSERT_TRUE(HX_encryption::decrypt_buffer(key_id(stored_key), block, sizeof block));
    // Encryption works in place, so only a true round trip brings back 0x55 in all 32 bytes. The
    // refused calls below then start from this known content.
    for (unsigned char b : block) EXPECT_EQ(b, 0x55);

    EXPECT_FALSE(HX_encryption::encrypt_buffer(key_id(missing_key), block, sizeof block));
    EXPECT_FALSE(HX_encryption::decrypt_buffer(key_id(missing_key), block, sizeof block));
    for (unsigned char b : block) EXPECT_EQ(b, 0x55) << "a refused buffer is left alone";
    EXPECT_FALSE(HX_encryption::encrypt_buffer(HX_key_id(), block, sizeof block));
}

TEST_F(encryption_service, a_cdrom_answers_its_volume_key_without_the_file) {
    // The second path names no existing file, yet must give the same answer: on this drive the key
    // comes from the volume and not from opening the file.
    for (const wchar_t* path : {L"R:\\disc.txt", L"R:\\no such file.txt"}) {
        const HX_key_id key = HX_encryption::get_file_key(VD_path(path));
        EXPECT_EQ(guid_of(key), cd_key);
        EXPECT_TRUE(HX_encryption::is_file_encrypted(VD_path(path)));
    }
    HX_key_id folder;
    EXPECT_EQ(HX_encryption::is_folder_controlled(VD_path(L"R:\\"), &folder), 1u);
    EXPECT_EQ(guid_of(folder), cd_key);
}

TEST_F(encryption_service, files_off_the_volume_are_not_encrypted) {
    scratch_dir local;
    write_file(local / L"local.txt", "on C:");
    EXPECT_FALSE(HX_encryption::is_file_encrypted(VD_path((local / L"local.txt").c_str())));
    EXPECT_FALSE(HX_encryption::get_file_key(VD_path((local / L"local.txt").c_str())).is_set());
    EXPECT_EQ(HX_encryption::is_folder_controlled(VD_path(local.path().c_str()), nullptr), 0u);
    // Starts true so that the check below proves the call cleared it.
    bool under_container = true;
    EXPECT_FALSE(HX_encryption::is_rm_protected(VD_path((local / L"local.txt").c_str()), &under_container));
    EXPECT_FALSE(under_container);
}

}  // namespace
