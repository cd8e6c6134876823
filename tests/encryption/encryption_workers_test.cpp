// In-place encryption and decryption on the protected volume: through HxAutomation as a client calls
// it, and through the facade where the out flag or the progress sink shows what happened.
#include "encryption_fixture.h"
#include "hx_encryption.h"
#include "hx_identifiers.h"
#include "qor_dlp.h"
#include "ts_store.h"
#include "vd_secure_delete.h"

#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace encryption_fixture;
using testing_support::file_exists;
using testing_support::narrow;
using testing_support::read_file;
using testing_support::scratch_dir;
using testing_support::volume_drive;
using testing_support::write_file;

namespace {

// The tests search the stored bytes for "Quarterly" and "revenue", so both words must stay in the
// text. Its first nine characters also serve as the half-written copy in the interrupted runs.
const std::string secret_text = "Quarterly figures: revenue 1234, margin 56 percent.";

// The fixture's default store: file times are kept and wiping is off, and the exemptions serve the
// test of excluded files. Tests that need wiping or other keys build a further `core_store_file`
// in their own body.
const char policies[] =
    "<policy_values>"
    "<policy name=\"preserve_file_time\" value=\"true\"/>"
    "<policy name=\"use_secure_delete\" value=\"false\"/>"
    "</policy_values>\r\n"
    "<extension_exemptions><extension>skipme</extension></extension_exemptions>\r\n"
    "<cloud_sync_folders><cloud_sync_folder><provider>OneDrive</provider><name>Q:\\cloud</name>"
    "<protection_level>full</protection_level><key>{11111111-2222-3333-4444-555555555555}</key>"
    "<exempted_file>cloudy.txt</exempted_file><exempted_folder>\\synced-here\\</exempted_folder>"
    "</cloud_sync_folder></cloud_sync_folders>\r\n";

// Records what the worker tells its sink; cancels once `cancel_at` or more is reported.
class recording_sink : public HX_encryption_progress {
public:
    // The value is recorded before the decision, so the report that cancels is in the list too.
    // With `cancel_at` at 50, a report of 49 goes on and one of 50 returns false, which asks the
    // worker to stop.
    bool report(int percent) override {
        reports.push_back(percent);
        return percent < cancel_at;
    }
    void set_file(const wchar_t* path) override { file = path; }
    void set_wiping(bool on) override { wiping = on; }
    bool is_wiping() override { return wiping; }

    std::vector<int> reports;
    std::wstring file;
    bool wiping = false;
    // Lies above 100 per cent, so a sink cancels nothing unless a test lowers it.
    int cancel_at = 1000;
};

class encryption_workers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(volume_drive().empty()) << "the protected volume is not mounted";
        ASSERT_HR(CoCreateInstance(CLSID_HxAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_HX_automation_ex5_i,
                                   automation_.put_void()),
                  S_OK);
    }

    // The file's bytes in the volume's backing folder, as they rest on the disk.
    static std::string backing_bytes(const std::wstring& path) { return read_file(backing_path(path)); }

    // Names the workers leave behind for `path`: temporary copies and backups.
    static std::vector<std::wstring> leftovers(const scratch_dir& dir) {
        std::vector<std::wstring> names;
        // A temporary copy carries U+ECF5 and a backup U+ECF6 in its name. A test file named with
        // one of these characters is counted as well, which the test with ninety-nine backups
        // makes use of.
        for (const std::wstring& name : names_in(dir))
            if (name.find(L'\uECF5') != std::wstring::npos || name.find(L'\uECF6') != std::wstring::npos)
                names.push_back(name);
        return names;
    }

    // Every name in the folder.
    static std::vector<std::wstring> names_in(const scratch_dir& dir) { return testing_support::names_in(dir.path()); }

    // Members are destroyed in reverse order, so `automation_` releases its object while `com_`
    // still exists. Keep `com_` first and the interface pointer last.
    testing_support::com_scope com_;
    core_store_file store_{policies};
    scratch_dir dir_{volume_drive()};
    vd::com_ptr<HX_automation_ex5_i> automation_;
};

TEST_F(encryption_workers, a_plain_file_is_encrypted_and_decrypted_in_place) {
    const std::wstring file = dir_ / L"figures.txt";
    create_file(file, secret_text, GUID_NULL);
    FILETIME written = {0x12345678, 0x01D00000};
    {
        // The handle shares nothing, so the inner block must close it before the worker needs the
        // file. Only the last write time is set; the two null arguments leave the creation and
        // access times as they are.
        vd::unique_file handle(CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(SetFileTime(handle.get(), nullptr, nullptr, &written));
    }
    // Read-only makes the replacement harder on purpose: the worker has to get past the attribute
    // and then put it back on the new file.
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    const FILETIME folder_written = {0x11111111, 0x01D00000};
    const auto folder_time = [&] {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        GetFileAttributesExW(dir_.path().c_str(), GetFileExInfoStandard, &data);
        return data.ftLastWriteTime;
    };
    {
        // A folder can only be opened with FILE_FLAG_BACKUP_SEMANTICS. Its time is set after the
        // file has been created, because creating an entry would itself move the folder's last
        // write time.
        vd::unique_file folder(CreateFileW(dir_.path().c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        ASSERT_TRUE(SetFileTime(folder.get(), nullptr, nullptr, &folder_written));
    }

    // From here the folder gains and loses names as the worker makes its copy and replaces the
    // file, so an unchanged folder time means that the worker restored it.
    EXPECT_HR(automation_->encrypt_file(file.c_str(), &stored_key), S_OK);
    FILETIME after = folder_time();
    EXPECT_EQ(CompareFileTime(&after, &folder_written), 0) << "preserve_file_time keeps the folder's times";
    EXPECT_EQ(driver_file_key(file), stored_key);
    DWORD state = 7;
    GUID key{};
    EXPECT_HR(automation_->is_file_encrypted(file.c_str(), &state, &key), S_OK);
    EXPECT_EQ(state, 1u) << "encrypted by file encryption";
    EXPECT_EQ(key, stored_key);
    EXPECT_EQ(read_file(file), secret_text);
    // Reading the file through the volume gives plain text, so encryption can only be proved on
    // the backing file. The equal size also shows that nothing is added to the stored content.
    const std::string at_rest = backing_bytes(file);
    EXPECT_EQ(at_rest.size(), secret_text.size());
    EXPECT_EQ(at_rest.find("Quarterly"), std::string::npos);
    EXPECT_EQ(at_rest.find("revenue"), std::string::npos);
    const DWORD attributes = GetFileAttributesW(file.c_str());
    EXPECT_EQ(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_TRUE(leftovers(dir_).empty());

    EXPECT_HR(automation_->decrypt_file(file.c_str()), S_OK);
    EXPECT_EQ(driver_file_key(file), GUID{});
    // Any success code will do here; the answer that counts is `state`, which must have gone from
    // 1 back to 0.
    EXPECT_GE(automation_->is_file_encrypted(file.c_str(), &state, &key), 0);
    EXPECT_EQ(state, 0u) << "not encrypted";
    EXPECT_EQ(read_file(file), secret_text);
    EXPECT_EQ(backing_bytes(file), secret_text);
    EXPECT_EQ(GetFileAttributesW(file.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data));
    // Compared only after both runs, so the time must have survived encryption and decryption
    // alike.
    EXPECT_EQ(CompareFileTime(&data.ftLastWriteTime, &written), 0) << "preserve_file_time keeps the times";
    EXPECT_TRUE(leftovers(dir_).empty());
    // DeleteFile refuses a read-only file, so the attribute is cleared before the scratch folder
    // is cleaned up.
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(encryption_workers, a_file_already_under_the_key_is_left_alone) {
    const std::wstring file = dir_ / L"done.txt";
    create_file(file, secret_text, stored_key);
    // The content read through the volume would look the same after a second encryption; only the
    // stored bytes can show that the file was rewritten.
    const std::string before = backing_bytes(file);
    DWORD encrypted = 7;
    EXPECT_EQ(HX_encryption::encrypt_file(VD_path(file.c_str()), key_id(stored_key), nullptr, 0, &encrypted), 0u);
    EXPECT_EQ(encrypted, 0u);
    EXPECT_EQ(backing_bytes(file), before) << "not even re-encrypted with a fresh nonce";
}

TEST_F(encryption_workers, another_key_is_replaced_and_its_backup_deleted_without_wiping) {
    core_store_file wiping_store(
        "<policy_values><policy name=\"preserve_file_time\" value=\"false\"/>"
        "<policy name=\"use_secure_delete\" value=\"true\"/></policy_values>\r\n");
    const std::wstring file = dir_ / L"rekey.txt";
    create_file(file, secret_text, other_key);
    recording_sink sink;
    DWORD encrypted = 0;
    EXPECT_EQ(HX_encryption::encrypt_file(VD_path(file.c_str()), key_id(stored_key), &sink, 0, &encrypted), 0u);
    EXPECT_EQ(encrypted, 1u);
    EXPECT_EQ(driver_file_key(file), stored_key);
    EXPECT_EQ(read_file(file), secret_text);
    EXPECT_TRUE(sink.wiping) << "the policy asks for wiping";
    EXPECT_EQ(sink.file, file);
    EXPECT_EQ(sink.reports, (std::vector<int>{0, 100})) << "an encrypted backup is only deleted";
    EXPECT_TRUE(leftovers(dir_).empty());
}

TEST_F(encryption_workers, with_secure_delete_the_plain_backup_is_wiped) {
    core_store_file wiping_store(
        "<policy_values><policy name=\"preserve_file_time\" value=\"false\"/>"
        "<policy name=\"use_secure_delete\" value=\"true\"/></policy_values>\r\n");
    const std::wstring file = dir_ / L"wipe.txt";
    create_file(file, std::string(200000, 'w'), GUID_NULL);
    recording_sink sink;
    DWORD encrypted = 0;
    EXPECT_EQ(HX_encryption::encrypt_file(VD_path(file.c_str()), key_id(stored_key), &sink, 0, &encrypted), 0u);
    EXPECT_EQ(encrypted, 1u);
    EXPECT_EQ(read_file(file), std::string(200000, 'w'));
    ASSERT_GT(sink.reports.size(), 2u) << "the secure deletion reports its progress";
    for (size_t i = 1; i + 1 < sink.reports.size(); ++i) {
        EXPECT_GE(sink.reports[i], 50);
        EXPECT_LE(sink.reports[i], 100);
    }
    EXPECT_TRUE(leftovers(dir_).empty());
}

TEST_F(encryption_workers, a_temporary_copy_left_by_an_interrupted_run_is_overwritten_encrypted) {
    const std::wstring file = dir_ / L"again.txt";
    create_file(file, secret_text, GUID_NULL);
    // Takes the first temporary name the worker would use, with number 01. Its plain state must
    // not pass to the new copy, or the result would rest unencrypted.
    create_file(file + L"01\uECF5", "stale plain copy", GUID_NULL);
    DWORD encrypted = 0;
    EXPECT_EQ(HX_encryption::encrypt_file(VD_path(file.c_str()), key_id(stored_key), nullptr, 0, &encrypted), 0u);
    EXPECT_EQ(encrypted, 1u);
    EXPECT_EQ(driver_file_key(file), stored_key);
    EXPECT_EQ(read_file(file), secret_text);
    EXPECT_EQ(backing_bytes(file).find("Quarterly"), std::string::npos);
    EXPECT_TRUE(leftovers(dir_).empty());
}

// The user's personal key is recognised by what it does to a block, not by its id.
TEST_F(encryption_workers, a_personal_key_that_transforms_like_the_files_key_leaves_the_file_alone) {
    // The same id appears as text in the key record below; the two must stay equal or the store
    // will not find the key.
    const GUID personal = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    const std::string same_secret =
        "<key id=\"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}\" algorithm=\"VD12\" strength=\"256\">"
        "<name>Personal</name><secret>c2VjcmV0IG9mIHRoZSBzdG9yZWQga2V5IGluIHRoZSB0ZXN0</secret></key>\r\n";
    const std::wstring file = dir_ / L"personal.txt";
    // The volume keeps a key's first material until it forgets it: an earlier run of this test on the same
    // mount left the other material below loaded.
    forget_volume_key(personal);
    {
        // This store lives only to the end of the block, so the second half starts without its key
        // material.
        core_store_file personal_store("", same_secret);
        create_file(file, secret_text, stored_key);
        DWORD encrypted = 7;
        EXPECT_EQ(HX_encryption::encrypt_file(VD_path(file.c_str()), key_id(personal), nullptr, 0, &encrypted), 0u);
        // Zero although the ids differ: the worker found that both keys treat a block alike, so
        // the file keeps `stored_key`.
        EXPECT_EQ(encrypted, 0u);
        EXPECT_EQ(driver_file_key(file), stored_key);
    }
    // Another session of the user: its personal key has other material.
    std::string other_secret = same_secret;
    // Exchanges one whole group of four base64 characters. The record stays well formed and keeps
    // its id, but its material differs.
    other_secret.replace(other_secret.find("c2Vj"), 4, "b3Ro");
    core_store_file personal_store("", other_secret);
    // The volume has to forget the key again, now that the new store is in place; otherwise it
    // would go on using the material from the first half.
    forget_volume_key(personal);
    DWORD encrypted = 0;
    EXPECT_EQ(HX_encryption::encrypt_file(VD_path(file.c_str()), key_id(personal), nullptr, 0, &encrypted), 0u);
    EXPECT_EQ(encrypted, 1u);
    // This time the key transforms a block differently, so the file is really moved to the
    // personal key.
    EXPECT_EQ(driver_file_key(file), personal);
    EXPECT_EQ(read_file(file), secret_text);
}

// Tags read from the plain file before it is replaced are set on the encrypted result.
// Tags belong to the file: they are read from it under whichever name the worker has for it (its
// plain name, its raw view, the backup it was moved to) and land on the file that takes its place.
TEST_F(encryption_workers, tags_are_carried_through_encryption_and_decryption) {
    const std::string block = testing_support::tag_block({"class=secret"});
    const std::wstring file = dir_ / L"tagged.txt";
    create_file(file, secret_text, GUID_NULL);
    QOR_dlp dlp;
    QOR_dlp_tags tags;
    // `buffer()` is filled directly and does not carry a length, so `set_size` has to follow
    // before the tags are handed on.
    memcpy(tags.buffer(), block.data(), block.size());
    tags.set_size(static_cast<uint32_t>(block.size()));
    ASSERT_HR(dlp.set_file_tags(file.c_str(), tags), S_OK);
    // Asks the tag service afresh by path at each call, so the comparison covers what is recorded
    // for that name at that moment.
    const auto tags_of = [&](const std::wstring& path) {
        QOR_dlp_tags after;
        EXPECT_HR(dlp.get_file_tags(path.c_str(), after), S_OK);
        return std::string(reinterpret_cast<const char*>(after.buffer()), after.size());
    };
    EXPECT_EQ(tags_of(file + L"\uECF0"), block) << "a view of the file has the file's tags";

    // The order matters, as each step starts from the file the one before left: plain, then
    // `stored_key`, then `other_key`, then plain again. That is why a failed status ends the test
    // at once.
    const struct {
        const char* step;
        GUID key;  // GUID_NULL: decrypt
    } steps[] = {{"encrypted", stored_key}, {"encrypted again under another key", other_key}, {"decrypted", GUID_NULL}};
    for (const auto& step : steps) {
        const DWORD status = IsEqualGUID(step.key, GUID_NULL)
                                 ? HX_encryption::decrypt_file(VD_path(file.c_str()), nullptr, nullptr)
                                 : HX_encryption::encrypt_file(VD_path(file.c_str()), key_id(step.key), nullptr, 0, nullptr);
        ASSERT_EQ(status, 0u) << step.step;
        EXPECT_EQ(driver_file_key(file), step.key) << step.step;
        EXPECT_EQ(tags_of(file), block) << step.step;
    }
}

// The tag service's record of a file, where it keeps it.
std::wstring tag_record_of(const std::wstring& file) {
    const ts::tag_store store(ts::tag_store::default_folder());
    // The test may run before the service has written any record, so the folder is made first. The
    // result is ignored because an existing folder is just as good.
    SHCreateDirectoryExW(nullptr, store.folder().c_str(), nullptr);
    return store.record_of(file);
}

// A tag service that fails while the worker asks it ends the worker through its guard: status 2, and
// the file is still there, unchanged, under its own name.
TEST_F(encryption_workers, a_failing_tag_service_ends_the_worker_through_its_guard) {
    const std::wstring file = dir_ / L"damaged-tags.txt";
    create_file(file, secret_text, GUID_NULL);
    const std::wstring record = tag_record_of(file);
    // Damages the record of this one file, so that the service fails when the worker asks for its
    // tags.
    write_file(record, "QTAGREC1 damaged");
    DWORD encrypted = 7;
    EXPECT_EQ(HX_encryption::encrypt_file(VD_path(file.c_str()), key_id(stored_key), nullptr, 0, &encrypted), 2u);
    EXPECT_EQ(encrypted, 0u);
    // Removed before the later checks, since the second run asks for the tags again and would fail
    // on the same record.
    DeleteFileW(record.c_str());
    EXPECT_EQ(read_file(file), secret_text);
    EXPECT_EQ(driver_file_key(file), GUID{});
    EXPECT_TRUE(leftovers(dir_).empty()) << "the encrypted temporary copy goes too";
    EXPECT_HR(automation_->encrypt_file(file.c_str(), &stored_key), S_OK) << "the next run finds nothing in its way";
    EXPECT_EQ(read_file(file), secret_text);
}

// Another session of the user: a file under a key whose secret this store lacks and whose material the
// volume has forgotten. Neither worker may take the unreadable plain text for an empty file.
TEST_F(encryption_workers, without_the_files_key_neither_worker_touches_it) {
    const GUID third = {0x33333333, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    const std::wstring file = dir_ / L"elsewhere.txt";
    {
        // The store that knows the third key lasts only as long as it takes to create the file.
        core_store_file with_third("", "<key id=\"{33333333-2222-3333-4444-555555555555}\" algorithm=\"VD12\" "
                                       "strength=\"256\"><name>Third</name><secret>dGhpcmQgc2VjcmV0</secret></key>\r\n");
        create_file(file, secret_text, third);
    }
    core_store_file store(policies);
    // Comes after the store with the key has gone. Were the order turned round, the volume could
    // be given the material again and the file would still be readable.
    forget_volume_key(third);
    const std::string at_rest = backing_bytes(file);
    ASSERT_EQ(at_rest.size(), secret_text.size());
    // The automation calls answer 1 where the facade gives status 6, so the exact reason can be
    // checked only through the facade call below.
    EXPECT_EQ(automation_->decrypt_file(file.c_str()), 1);
    EXPECT_EQ(automation_->encrypt_file(file.c_str(), &stored_key), 1);
    EXPECT_EQ(automation_->encrypt_file_with_wiping(file.c_str(), &stored_key), 1);
    DWORD done = 7;
    EXPECT_EQ(HX_encryption::decrypt_file(VD_path(file.c_str()), nullptr, &done), 6u);
    EXPECT_EQ(done, 0u);
    // Comparing the stored bytes works without the key, while the content itself cannot be read at
    // this point.
    EXPECT_EQ(backing_bytes(file), at_rest) << "the ciphertext is untouched";
    EXPECT_EQ(driver_file_key(file), third);
    EXPECT_TRUE(leftovers(dir_).empty());
    DeleteFileW((file + L"\uECF7").c_str());  // without the key, through the view that shows it as stored
}

// The copy must hold the whole content before the original is moved aside. Here the source's key goes
// while the copy runs (another session of the user ends): the rest of the source cannot be read, and the
// platform's copy answers success for what it got. The keys that go are this test's own: the volume's
// keys are shared by every suite that mounts it, and a suite running meanwhile whose key the volume
// forgot would see its own copies refused.
TEST_F(encryption_workers, a_short_copy_is_a_copy_failure) {
    const GUID decrypted_key = {0x5C0C0001, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    const GUID replaced_key = {0x5C0C0002, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    core_store_file cut_store(policies,
                              "<key id=\"{5C0C0001-2222-3333-4444-555555555555}\" algorithm=\"VD12\" strength=\"256\">"
                              "<name>Cut</name><secret>Y3V0IHdoaWxlIGRlY3J5cHRlZA==</secret></key>\r\n"
                              "<key id=\"{5C0C0002-2222-3333-4444-555555555555}\" algorithm=\"VD12\" strength=\"256\">"
                              "<name>Cut too</name><secret>Y3V0IHdoaWxlIHJlLWVuY3J5cHRlZA==</secret></key>\r\n");
    const std::wstring file = dir_ / L"cut.bin";
    const std::wstring temp = file + L"01\uECF5";
    std::string content(24 << 20, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4096);
    const struct {
        const char* what;
        GUID source_key;  // the key that goes
        bool decrypt;
    } cases[] = {{"decrypt", decrypted_key, true}, {"encrypt under another key", replaced_key, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        create_file(file, content, c.source_key);
        const std::string at_rest = backing_bytes(file);
        std::atomic<bool> cut{false};
        std::thread session_end([&] {
            WIN32_FILE_ATTRIBUTE_DATA data;
            for (int i = 0; i < 200000 && !cut; ++i) {
                if (GetFileAttributesExW(temp.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow > 0) {
                    forget_volume_key(c.source_key);
                    cut = true;
                }
            }
        });
        const VD_path path(file.c_str());
        DWORD done = 7;
        const DWORD status = c.decrypt ? HX_encryption::decrypt_file(path, nullptr, &done)
                                       : HX_encryption::encrypt_file(path, key_id(stored_key), nullptr, 0, &done);
        cut = true;
        session_end.join();
        EXPECT_EQ(status, 6u);
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(driver_file_key(file), c.source_key) << "a new driver object hands the keys over again";
        EXPECT_EQ(backing_bytes(file), at_rest);
        EXPECT_TRUE(read_file(file) == content);
        EXPECT_TRUE(leftovers(dir_).empty());
        DeleteFileW(file.c_str());
    }
}

// "Already plain" is the driver's answer only: a file held open without sharing is not taken for plain.
TEST_F(encryption_workers, decrypting_a_file_held_open_without_sharing_fails) {
    const std::wstring file = dir_ / L"held.txt";
    create_file(file, secret_text, stored_key);
    // Share mode 0 stops the worker from opening the file. The facade's `is_file_encrypted`
    // answers false for such a file, so a worker that relied on it would report success with
    // nothing decrypted.
    vd::unique_file holder(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.valid());
    EXPECT_EQ(automation_->decrypt_file(file.c_str()), 1);
    DWORD done = 7;
    EXPECT_EQ(HX_encryption::decrypt_file(VD_path(file.c_str()), nullptr, &done), 6u);
    EXPECT_EQ(done, 0u);
    // The key and content checks open the file themselves, so the exclusive handle has to be
    // released first.
    holder.reset();
    EXPECT_EQ(driver_file_key(file), stored_key);
    EXPECT_EQ(read_file(file), secret_text);
}

// Paths beyond MAX_PATH, with and without the "\\?\" form, through every call a client makes on a file.
TEST_F(encryption_workers, long_paths_work_end_to_end) {
    std::wstring folder = dir_.path();
    // Each round adds 48 characters, so the folder ends between 300 and 347 long while each single
    // name stays below the limit for one component. The "\\?\" form is needed to create the
    // folders at this length.
    while (folder.size() < 300) {
        folder += L"\\a-rather-long-folder-name-to-pass-the-old-limit";
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr)) << GetLastError();
    }
    // The first path is passed bare and the second with the prefix, and both must behave alike in
    // the calls below.
    for (const std::wstring& file : {folder + L"\\figures.txt", L"\\\\?\\" + folder + L"\\prefixed.txt"}) {
        SCOPED_TRACE(testing_support::narrow(file));
        ASSERT_GT(file.size(), 300u);
        create_file(file, secret_text, GUID_NULL);
        EXPECT_HR(automation_->encrypt_file(file.c_str(), &stored_key), S_OK);
        DWORD state = 7;
        GUID key{};
        EXPECT_HR(automation_->is_file_encrypted(file.c_str(), &state, &key), S_OK);
        EXPECT_EQ(state, 1u);
        EXPECT_EQ(key, stored_key);
        EXPECT_HR(automation_->is_encrypted_by_driver(file.c_str()), S_OK) << "encrypted";
        EXPECT_EQ(read_file(file), secret_text);
        EXPECT_HR(automation_->decrypt_file(file.c_str()), S_OK);
        EXPECT_EQ(driver_file_key(file), GUID{});
        EXPECT_HR(automation_->is_encrypted_by_driver(file.c_str()), S_FALSE) << "not encrypted";
        EXPECT_EQ(read_file(file), secret_text);
        DeleteFileW(file.c_str());
    }
    // Works from the deepest folder upwards, because RemoveDirectory takes only an empty folder.
    // Cutting at the last backslash gives the parent, and the loop stops at the scratch folder
    // itself.
    while (folder.size() > dir_.path().size()) {
        RemoveDirectoryW((L"\\\\?\\" + folder).c_str());
        folder.erase(folder.rfind(L'\\'));
    }
}

// What an interrupted run leaves is settled by the next run on the file, which then does its own job:
// nothing but the file is left, with its content, in the state the run asks for.
TEST_F(encryption_workers, the_next_run_settles_what_an_interrupted_run_left) {
    const std::wstring file = dir_ / L"cut-short.txt";
    const std::wstring temp = file + L"01\uECF5", backup = file + L"01\uECF6";
    // Asks the secure deletion itself for the name it would give a wiped backup, so the test does
    // not carry its own copy of that naming rule.
    const std::wstring wiped = VD_secure_delete::hidden_name((file + L"02\uECF6\uECF1").c_str(), 1).get_string();
    enum class run { encrypt, encrypt_wiping, decrypt };
    // Each row describes the files on disk at the moment a run was cut off and the run that
    // follows. A null key means a plain file where the matching `_there` flag is set, and nothing
    // where it is not.
    const struct {
        const char* what;
        GUID file_key, backup_key, temp_key;  // file_key null: the file is not there
        bool file_there, backup_there, temp_there, wiped_there;
        run rerun;
    } cases[] = {
        {"encryption: moved aside, never replaced", GUID_NULL, GUID_NULL, stored_key, false, true, true, false,
         run::encrypt},
        {"re-encryption: moved aside, never replaced", GUID_NULL, other_key, stored_key, false, true, true, false,
         run::encrypt},
        {"decryption: moved aside, never replaced", GUID_NULL, stored_key, GUID_NULL, false, true, true, false,
         run::decrypt},
        {"decryption: copying", stored_key, GUID_NULL, GUID_NULL, true, false, true, false, run::decrypt},
        {"wiping encryption: result in place, plain backup", stored_key, GUID_NULL, GUID_NULL, true, true, false,
         false, run::encrypt_wiping},
        {"encryption: result in place, plain backup", stored_key, GUID_NULL, GUID_NULL, true, true, false, false,
         run::encrypt},
        {"re-encryption: result in place, old backup", stored_key, other_key, GUID_NULL, true, true, false, false,
         run::encrypt},
        {"decryption: result in place, encrypted backup", GUID_NULL, stored_key, GUID_NULL, true, true, false, false,
         run::decrypt},
        {"wiping encryption: the wiped backup renamed", stored_key, GUID_NULL, GUID_NULL, true, false, false, true,
         run::encrypt_wiping},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.file_there) create_file(file, secret_text, c.file_key);
        if (c.backup_there) create_file(backup, secret_text, c.backup_key);
        // The copy holds only "Quarterly", the first nine characters. A run that took it for the
        // finished result would fail the content check, so the full text must come from the file
        // or its backup.
        if (c.temp_there) create_file(temp, secret_text.substr(0, 9), c.temp_key);
        // A wiped backup has the old length but none of the old content, so it can only be removed
        // and never used to restore the file.
        if (c.wiped_there) write_file(wiped, std::string(secret_text.size(), 'X'));
        HRESULT result = E_FAIL;
        switch (c.rerun) {
            case run::encrypt: result = automation_->encrypt_file(file.c_str(), &stored_key); break;
            case run::encrypt_wiping: result = automation_->encrypt_file_with_wiping(file.c_str(), &stored_key); break;
            case run::decrypt: result = automation_->decrypt_file(file.c_str()); break;
        }
        EXPECT_HR(result, S_OK);
        EXPECT_EQ(read_file(file), secret_text);
        EXPECT_EQ(driver_file_key(file), c.rerun == run::decrypt ? GUID_NULL : stored_key);
        // Compares the whole listing, so an extra name of whatever kind fails the case, not just
        // those `leftovers` knows.
        EXPECT_EQ(names_in(dir_), std::vector<std::wstring>{L"cut-short.txt"});
        // Empties the folder even after a failed check, so that one case cannot leave files for
        // the next.
        for (const std::wstring& name : names_in(dir_)) DeleteFileW((dir_ / name).c_str());
    }
}

// A backup that is not a copy of the file (other content length, or the same state) is not settled.
TEST_F(encryption_workers, a_backup_that_is_not_a_copy_of_the_file_stays) {
    const std::wstring file = dir_ / L"foreign.txt";
    create_file(file, secret_text, stored_key);
    // Differs in length, 13 characters against the 51 of the file, so it cannot be a copy of it.
    create_file(file + L"01\uECF6", "not this file", GUID_NULL);
    // Has the right length, but is under the same key as the file when the run starts. A backup
    // left by a change of state would differ in its key.
    create_file(file + L"02\uECF6", secret_text, stored_key);
    EXPECT_HR(automation_->decrypt_file(file.c_str()), S_OK);
    EXPECT_EQ(read_file(file), secret_text);
    EXPECT_EQ(read_file(file + L"01\uECF6"), "not this file");
    EXPECT_EQ(read_file(file + L"02\uECF6"), secret_text) << "a plain file beside an encrypted backup stays";
    EXPECT_EQ(names_in(dir_).size(), 3u);
}

// A plain backup beside the encrypted result that cannot be wiped (another process holds it) fails the
// run: success is answered only with the plain text gone.
TEST_F(encryption_workers, a_backup_that_cannot_be_settled_fails_the_run) {
    const std::wstring file = dir_ / L"held-backup.txt";
    const std::wstring backup = file + L"01\uECF6";
    create_file(file, secret_text, stored_key);
    create_file(backup, secret_text, GUID_NULL);
    {
        // Others may read the backup but not write, rename or delete it, which blocks the wipe and
        // still lets the test read the content below.
        vd::unique_file holder(CreateFileW(backup.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                           nullptr));
        ASSERT_TRUE(holder.valid());
        EXPECT_EQ(automation_->encrypt_file_with_wiping(file.c_str(), &stored_key), 1);
        // The 1 asks for wiping although the fixture's policy has it off. Status 8 is the facade's
        // answer for the failure that automation reports as 1.
        EXPECT_EQ(HX_encryption::encrypt_file(VD_path(file.c_str()), key_id(stored_key), nullptr, 1, nullptr), 8u);
        EXPECT_EQ(read_file(backup), secret_text);
    }
    // The file itself was already under the key, so this run succeeds by settling the backup
    // alone.
    EXPECT_HR(automation_->encrypt_file_with_wiping(file.c_str(), &stored_key), S_OK) << "once it is free";
    EXPECT_EQ(names_in(dir_), std::vector<std::wstring>{L"held-backup.txt"});
    EXPECT_EQ(read_file(file), secret_text);
}

TEST_F(encryption_workers, excluded_files_are_left_alone) {
    ASSERT_TRUE(CreateDirectoryW((dir_ / L"synced-here").c_str(), nullptr));
    const std::wstring names[] = {L".hxkey", L"desktop.ini", L"notes.skipme", L"system.txt", L"backup.txt01\uECF6",
                                  L"README01\uECF6", L"cloudy.txt", L"synced-here\\inside.txt", L"handed.KLDENC",
                                  L"carrier.bin"};
    const std::string marker = "KeyUid:{11111111-2222-3333-4444-555555555555}\r\n\x1A";
    const std::string self_extractor = std::string("archive records WTPXMAGIC010702") + '\0';
    for (const std::wstring& name : names) {
        const std::wstring file = dir_ / name;
        create_file(file, name == L"carrier.bin" ? self_extractor : marker, GUID_NULL);
        if (name == L"system.txt") {
            ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_SYSTEM));
        }
        DWORD encrypted = 7;
        EXPECT_EQ(HX_encryption::encrypt_file(VD_path(file.c_str()), key_id(stored_key), nullptr, 0, &encrypted), 0u)
            << testing_support::narrow(name);
        EXPECT_EQ(encrypted, 0u) << testing_support::narrow(name);
        EXPECT_EQ(driver_file_key(file), GUID{}) << testing_support::narrow(name);
    }
    SetFileAttributesW((dir_ / L"system.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(encryption_workers, statuses_reach_the_caller_mapped) {
    const std::wstring file = dir_ / L"status.txt";
    create_file(file, secret_text, GUID_NULL);
    EXPECT_EQ(automation_->encrypt_file(file.c_str(), &missing_key), 87) << "the key cannot be loaded";
    // The same missing key gives 87 from the plain call but 1 from the wiping one, so a caller of
    // the latter cannot tell the reason.
    EXPECT_EQ(automation_->encrypt_file_with_wiping(file.c_str(), &missing_key), 1);
    EXPECT_EQ(automation_->encrypt_file((dir_ / L"absent.txt").c_str(), &stored_key), 2);
    EXPECT_EQ(automation_->decrypt_file((dir_ / L"absent.txt").c_str()), 2);
    EXPECT_EQ(read_file(file), secret_text);
    EXPECT_EQ(driver_file_key(file), GUID{});

    // The sink hears the start and the end also when the worker fails.
    recording_sink sink;
    // Status 9 is the facade's form of the failure that `encrypt_file` above answered with 87.
    EXPECT_EQ(HX_encryption::encrypt_file(VD_path(file.c_str()), key_id(missing_key), &sink, 0, nullptr), 9u);
    EXPECT_EQ(sink.reports, (std::vector<int>{0, 100}));
    EXPECT_EQ(sink.file, file);

    // Decrypting a plain file is nothing to do.
    DWORD decrypted = 7;
    EXPECT_EQ(HX_encryption::decrypt_file(VD_path(file.c_str()), nullptr, &decrypted), 0u);
    EXPECT_EQ(decrypted, 0u);
    EXPECT_HR(automation_->decrypt_file(file.c_str()), S_OK);
}

TEST_F(encryption_workers, ninety_nine_backups_stop_both_workers_and_leave_no_temporary_file) {
    const std::wstring file = dir_ / L"crowded.txt";
    create_file(file, secret_text, GUID_NULL);
    wchar_t digits[4];
    for (int n = 1; n <= 99; ++n) {
        // Two digits with a leading zero, 01 to 99, are the numbers a backup name can have. With
        // these names taken, the worker has nowhere to move the original.
        swprintf(digits, 4, L"%02d", n);
        write_file(file + digits + L"\uECF6", "an earlier backup");
    }
    EXPECT_EQ(HX_encryption::encrypt_file(VD_path(file.c_str()), key_id(stored_key), nullptr, 0, nullptr), 8u);
    // 1176 is what the automation caller gets for the facade's status 8.
    EXPECT_EQ(automation_->encrypt_file(file.c_str(), &stored_key), 1176);
    EXPECT_EQ(read_file(file), secret_text);
    EXPECT_EQ(driver_file_key(file), GUID{});
    // The count proves two things at once: no earlier backup was overwritten, and the worker
    // removed the temporary copy it had made before it failed.
    EXPECT_EQ(leftovers(dir_).size(), 99u) << "only the 99 backups, no temporary copy";

    const std::wstring keyed = dir_ / L"keyed.txt";
    create_file(keyed, secret_text, stored_key);
    for (int n = 1; n <= 99; ++n) {
        swprintf(digits, 4, L"%02d", n);
        write_file(keyed + digits + L"\uECF6", "an earlier backup");
    }
    EXPECT_EQ(HX_encryption::decrypt_file(VD_path(keyed.c_str()), nullptr, nullptr), 8u);
    EXPECT_EQ(driver_file_key(keyed), stored_key);
    EXPECT_EQ(read_file(keyed), secret_text);
    // 99 from the first file and 99 from this one, since both sets lie in the same folder.
    EXPECT_EQ(leftovers(dir_).size(), 198u);
}

// Each failing step of both workers leaves the content under the file's own name.
TEST_F(encryption_workers, a_failing_step_loses_nothing) {
    const std::wstring file = dir_ / L"keep.txt";
    const std::wstring temp = file + L"01\uECF5";
    // `encrypted_before` also picks the worker: true starts from a file under `stored_key` and
    // decrypts it, false starts from a plain one and encrypts it. `what` selects how the step is
    // made to fail.
    struct case_t {
        const char* what;
        bool encrypted_before;
        DWORD status;
    } cases[] = {
        {"copy", false, 6},        {"replace", false, 8},         {"backup removal", false, 8},
        {"decrypt copy", true, 6}, {"decrypt move aside", true, 8}, {"decrypt replace", true, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string step = c.what;
        create_file(file, secret_text, c.encrypted_before ? stored_key : GUID_NULL);
        // Declared outside the branches so that the handle a branch opens is still held while the
        // worker runs.
        vd::unique_file holder;
        recording_sink sink;
        if (step == "copy") {
            // Nobody may read the source.
            holder.reset(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        } else if (step == "decrypt copy") {
            // The plain copy exists and may not be written.
            create_file(temp, "", GUID_NULL);
            // Sharing for reading only makes the worker's attempt to write the copy fail, so the
            // run stops with 6 before the original is moved.
            holder.reset(CreateFileW(temp.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        } else if (step == "backup removal") {
            // The opening report of 0 passes. The secure deletion reports from 50 upwards, so its
            // first report is the one refused.
            sink.cancel_at = 50;  // the secure deletion of the backup is cancelled
        } else if (step == "decrypt move aside") {
            // The source may be read but not moved.
            holder.reset(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        } else if (step == "replace" || step == "decrypt replace") {
            // The temporary copy exists and may be written but not moved.
            create_file(temp, "", GUID_NULL);
            // Without FILE_SHARE_DELETE a rename is refused while the handle is open. The copy can
            // thus be written, but not put in the file's place, and the worker has to bring the
            // original back.
            holder.reset(CreateFileW(temp.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
        }
        DWORD done = 7;
        const VD_path path(file.c_str());
        // Only the step that cancels the deletion passes 1, which asks for wiping even though the
        // store has it off; the other encryption steps need no wipe to fail.
        const DWORD status = c.encrypted_before
                                 ? HX_encryption::decrypt_file(path, nullptr, &done)
                                 : HX_encryption::encrypt_file(path, key_id(stored_key), &sink,
                                                               step == "backup removal" ? 1 : 0, &done);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(done, 0u);
        // Released before the checks, since in the "copy" case the handle shares nothing and would
        // block the test's own reading.
        holder.reset();
        EXPECT_EQ(read_file(file), secret_text);
        // When the removal of the backup fails, the encrypted result is already in place, so the
        // file has the new key although the run reports failure. In the other cases the key is
        // what it was before.
        EXPECT_EQ(driver_file_key(file), c.encrypted_before || step == "backup removal" ? stored_key : GUID{});
        DeleteFileW(temp.c_str());
        RemoveDirectoryW(temp.c_str());
        // The cancelled wipe can leave its backup behind, and a later case using the same file
        // name would find it.
        for (const std::wstring& left : leftovers(dir_)) DeleteFileW((dir_ / left).c_str());
        DeleteFileW(file.c_str());
    }
}

// The file as other programs and names reach it while a worker runs: a program writing to it, a change
// made past the system (on the volume's backing folder), names that Win32 reads as another file's.

constexpr DWORD chunk_size = 4096;

std::string chunk(int i) { return std::string(chunk_size, static_cast<char>('a' + i % 26)); }

std::string random_bytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// A wiping encryption cut short half way through the wipe of the plain backup (its sink cancels, as a kill
// would stop it): the encrypted copy stands in the file's place, and what is left of the backup is partly
// overwritten. No backup name holds it then, so that the next run never takes it for the original, not
// even when the file's place has been emptied meanwhile; the next run finishes the wipe.
TEST_F(encryption_workers, a_wipe_cut_short_leaves_nothing_that_passes_for_the_original) {
    const std::wstring file = dir_ / L"ledger.dat";
    const std::string content = random_bytes(1 << 20, 7);
    const struct {
        const char* what;
        bool file_kept;
    } cases[] = {{"the file in its place", true}, {"the file's place emptied", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        create_file(file, content, GUID_NULL);
        recording_sink sink;
        sink.cancel_at = 75;  // half way through the wipe, which reports 50 to 100
        DWORD done = 7;
        ASSERT_EQ(HX_encryption::encrypt_file(VD_path(file.c_str()), key_id(stored_key), &sink, 1, &done), 8u);
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(driver_file_key(file), stored_key);
        EXPECT_TRUE(read_file(file) == content);
        EXPECT_TRUE(leftovers(dir_).empty()) << "a partly overwritten backup under a backup name";
        EXPECT_EQ(names_in(dir_).size(), 2u) << "the file and what is left of its backup";

        if (!c.file_kept) {
            ASSERT_TRUE(DeleteFileW(file.c_str()));
        }
        const HRESULT again = automation_->encrypt_file_with_wiping(file.c_str(), &stored_key);
        if (c.file_kept) {
            EXPECT_HR(again, S_OK);
            EXPECT_TRUE(read_file(file) == content);
            EXPECT_EQ(names_in(dir_), std::vector<std::wstring>{L"ledger.dat"});
        } else {
            EXPECT_NE(again, S_OK);
            EXPECT_FALSE(file_exists(file)) << "nothing takes the place of the file";
            EXPECT_TRUE(names_in(dir_).empty()) << "the wipe is finished";
        }
        for (const std::wstring& name : names_in(dir_)) DeleteFileW((dir_ / name).c_str());
    }
}

// Child role: a program appending to the file (argument 1) through one handle it keeps, opened with every
// sharing (delete too: it lets others rename the file under it), a chunk every 40 ms until the event
// named by argument 3 is set; the event named by argument 2 is set once the first chunk is in. Exit code:
// the number of chunks, every one written whole; 0 on a failure.
int append_child(int argc, wchar_t** argv) {
    if (argc < 3) return 0;
    vd::unique_file file(CreateFileW(argv[0], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
    vd::unique_handle started(OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]));
    vd::unique_handle stop(OpenEventW(SYNCHRONIZE, FALSE, argv[2]));
    if (!file || !started || !stop) return 0;
    int count = 0;
    do {
        const std::string bytes = chunk(count);
        DWORD written = 0;
        LARGE_INTEGER end{};
        if (!SetFilePointerEx(file.get(), end, nullptr, FILE_END) ||
            !WriteFile(file.get(), bytes.data(), chunk_size, &written, nullptr) || written != chunk_size)
            return 0;
        if (++count == 1) SetEvent(started.get());
    } while (WaitForSingleObject(stop.get(), 40) == WAIT_TIMEOUT);
    return count;
}
const testing_support::child_role append_role(L"append", append_child);

// The three runs that replace a file by a copy of it.
struct run_case {
    const char* what;
    GUID before;  // the file's key before the run (GUID_NULL: plain)
    bool decrypt;
};
const run_case runs[] = {
    {"encrypt", GUID_NULL, false},
    {"re-encrypt", other_key, false},
    {"decrypt", stored_key, true},
};

// What a program of another system sharing the disk writes over the start of the file, past the system.
constexpr char change[] = "changed outside";

// A program appends to the file throughout the run. Its appends after the copy would go to the original
// moved aside and be deleted with it: the run fails instead, and every byte it wrote is in the file.
TEST_F(encryption_workers, a_program_writing_meanwhile_keeps_every_byte) {
    const std::wstring file = dir_ / L"journal.bin";
    const std::wstring events = L"qorlex-append-" + std::to_wstring(GetCurrentProcessId());
    for (const run_case& c : runs) {
        SCOPED_TRACE(c.what);
        const std::string content = random_bytes(1 << 20, 30);
        create_file(file, content, c.before);
        vd::unique_handle started(CreateEventW(nullptr, TRUE, FALSE, (events + L"-started").c_str()));
        vd::unique_handle stop(CreateEventW(nullptr, TRUE, FALSE, (events + L"-stop").c_str()));
        vd::unique_handle writer = testing_support::start_child(
            L"append", L"\"" + file + L"\" " + events + L"-started " + events + L"-stop");
        ASSERT_TRUE(writer.valid());
        ASSERT_EQ(WaitForSingleObject(started.get(), 20000), WAIT_OBJECT_0);
        Sleep(100);
        const HRESULT result = c.decrypt ? automation_->decrypt_file(file.c_str())
                                         : automation_->encrypt_file(file.c_str(), &stored_key);
        Sleep(200);  // appends after the run too
        SetEvent(stop.get());
        const DWORD chunks = testing_support::wait_child(writer.get(), 60000);
        ASSERT_NE(chunks, static_cast<DWORD>(STILL_ACTIVE));
        ASSERT_GT(chunks, 3u) << "the writer wrote before, during and after the run";

        std::string expected = content;
        for (DWORD i = 0; i < chunks; ++i) expected += chunk(static_cast<int>(i));
        const std::string now = read_file(file);
        EXPECT_TRUE(now == expected) << now.size() << " of " << expected.size() << " bytes";
        EXPECT_NE(result, 0) << "the writer held the file throughout the run";
        EXPECT_EQ(driver_file_key(file), c.before);
        EXPECT_EQ(names_in(dir_), std::vector<std::wstring>{L"journal.bin"});
        DeleteFileW(file.c_str());
    }
}

// A change that sharing cannot keep out, made once the copy has read past it: the copy is not the file
// any more, and the run puts the original back and fails.
TEST_F(encryption_workers, a_change_past_the_system_during_the_copy_fails_the_run_and_stays) {
    const std::wstring file = dir_ / L"shared.bin";
    const std::wstring temp = file + L"01\uECF5";
    for (const run_case& c : runs) {
        SCOPED_TRACE(c.what);
        create_file(file, random_bytes(8 << 20, 31), c.before);
        {
            // A last write long ago: the change shows in the time too, however coarse the clock.
            const FILETIME long_ago = {0x12345678, 0x01D00000};
            vd::unique_file handle(CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                               OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(SetFileTime(handle.get(), nullptr, nullptr, &long_ago));
        }
        std::string expected = read_file(backing_path(file));
        expected.replace(0, sizeof change - 1, change);
        // Opened before the run, it follows the file wherever the run moves it.
        vd::unique_file outside(CreateFileW(backing_path(file).c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(outside.valid());
        std::atomic<bool> finished{false}, changed{false};
        std::thread writer([&] {
            WIN32_FILE_ATTRIBUTE_DATA data;
            while (!finished && !changed) {
                if (GetFileAttributesExW(temp.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow > (1u << 20)) {
                    DWORD written = 0;
                    changed = WriteFile(outside.get(), change, sizeof change - 1, &written, nullptr) &&
                              written == sizeof change - 1;
                }
            }
        });
        DWORD done = 7;
        const VD_path path(file.c_str());
        const DWORD status = c.decrypt ? HX_encryption::decrypt_file(path, nullptr, &done)
                                       : HX_encryption::encrypt_file(path, key_id(stored_key), nullptr, 0, &done);
        finished = true;
        writer.join();
        outside.reset();
        ASSERT_TRUE(changed) << "the change came while the copy ran";
        EXPECT_EQ(status, 6u);
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(driver_file_key(file), c.before);
        EXPECT_TRUE(read_file(backing_path(file)) == expected) << "the change is kept";
        EXPECT_EQ(names_in(dir_), std::vector<std::wstring>{L"shared.bin"});
        DeleteFileW((file + L"\uECF7").c_str());
    }
}

// "td.txt." beside "td.txt" (and "ts.txt " beside "ts.txt"): names that exist through "\\?\" paths and
// from other systems. Win32 reads "dir\td.txt." as "dir\td.txt": the run works on that file. Given as
// "\\?\...\td.txt.", the file is refused, since the platform's path functions read even that form
// without the dot. Either way the neighbour stays as it was and nothing is left beside them.
TEST_F(encryption_workers, a_trailing_dot_or_space_never_reaches_the_neighbour) {
    const struct {
        const wchar_t* plain;
        const wchar_t* trailing;
    } pairs[] = {{L"td.txt", L"td.txt."}, {L"ts.txt", L"ts.txt "}};
    const std::wstring long_form = L"\\\\?\\";
    const auto sorted_names = [&] {
        std::vector<std::wstring> names = names_in(dir_);
        std::sort(names.begin(), names.end());
        return names;
    };
    // The bytes at rest, read past every layer that could drop the dot.
    const auto at_rest = [&](const std::wstring& name) { return read_file(long_form + backing_path(dir_ / name)); };
    for (const auto& pair : pairs) {
        for (const bool decrypt : {false, true}) {
            for (const bool as_written : {false, true}) {
                const std::string what = narrow(pair.trailing) + (decrypt ? " decrypt" : " encrypt") +
                                         (as_written ? " as \\\\?\\ path" : " as Win32 path");
                SCOPED_TRACE(what);
                const std::wstring plain = dir_ / pair.plain;
                const std::wstring trailing = long_form + (dir_ / pair.trailing);
                const GUID before = decrypt ? stored_key : GUID_NULL;
                const std::string plain_text = "the file " + narrow(pair.plain);
                const std::string trailing_text = "the neighbour with the longer name " + narrow(pair.trailing);
                create_file(plain, plain_text, before);
                create_file(trailing, trailing_text, before);
                const std::vector<std::wstring> both = sorted_names();
                ASSERT_EQ(both.size(), 2u);
                const std::string plain_at_rest = at_rest(pair.plain);
                const std::string trailing_at_rest = at_rest(pair.trailing);

                const std::wstring given = as_written ? trailing : dir_ / pair.trailing;
                const HRESULT result = decrypt ? automation_->decrypt_file(given.c_str())
                                               : automation_->encrypt_file(given.c_str(), &stored_key);
                if (as_written) {
                    EXPECT_HR(result, 1) << "refused";
                    EXPECT_EQ(at_rest(pair.plain), plain_at_rest);
                } else {
                    EXPECT_HR(result, S_OK);
                    EXPECT_EQ(driver_file_key(plain), decrypt ? GUID_NULL : stored_key);
                }
                EXPECT_EQ(read_file(plain), plain_text);
                EXPECT_EQ(at_rest(pair.trailing), trailing_at_rest) << "the neighbour is untouched";
                EXPECT_EQ(read_file(trailing), trailing_text);
                EXPECT_EQ(sorted_names(), both) << "no backup or copy is left";
                DeleteFileW(plain.c_str());
                DeleteFileW(trailing.c_str());
            }
        }
    }
}

}  // namespace
