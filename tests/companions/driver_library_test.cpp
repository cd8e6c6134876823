// The driver library through COM, as the module reaches it: its slot table, files on the protected
// volume answered by the volume, files elsewhere not encrypted, keys from the core store. The store is
// the test's own file, named to this process by QORLEX_CORE_STORE.
#include "contract_refusal_support.h"
#include "driver_support.h"
#include "volume_control.h"
#include "hx_driver_library.h"
#include "test_support.h"

#include <cstdio>
#include <string>

using testing_support::read_file;
using testing_support::scratch_dir;
using testing_support::volume_drive;
using testing_support::write_file;
using vd::com_ptr;

namespace {

// {11111111-2222-3333-4444-555555555555}: in the store, with a secret.
constexpr GUID stored_key = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
// {DB1E0002-2222-3333-4444-555555555555}: in the store, with another secret. No other suite uses it: a test
// below makes the volume forget it, and the volume's keys are shared by every suite that mounts it.
constexpr GUID other_key = {0xDB1E0002, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
// {99999999-2222-3333-4444-555555555555}: not in the store.
constexpr GUID missing_key = {0x99999999, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
// {D1D1D1D1-0000-0000-0000-00000000CD01}: the store's key of the CD-ROM volume in drive D.
constexpr GUID cd_key = {0xD1D1D1D1, 0, 0, {0, 0, 0, 0, 0, 0, 0xCD, 0x01}};

// Two keys have a secret and the third has only a name, which lets a test tell an incomplete entry
// from an absent one. The volume_key line ties drive D to cd_key.
const char store_text[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<core_store>\r\n<keys>\r\n"
    "<key id=\"{11111111-2222-3333-4444-555555555555}\" algorithm=\"VD12\" strength=\"256\">"
    "<name>Stored</name><secret>c2VjcmV0IG9mIHRoZSBzdG9yZWQga2V5IGluIHRoZSB0ZXN0</secret></key>\r\n"
    "<key id=\"{DB1E0002-2222-3333-4444-555555555555}\" algorithm=\"VD12\" strength=\"256\">"
    "<name>Other</name><secret>YW5vdGhlciBzZWNyZXQ=</secret></key>\r\n"
    "<key id=\"{33333333-2222-3333-4444-555555555555}\" algorithm=\"VD12\" strength=\"256\">"
    "<name>No secret</name></key>\r\n"
    "</keys>\r\n<volume_key drive=\"D\" id=\"{D1D1D1D1-0000-0000-0000-00000000CD01}\"/>\r\n</core_store>\r\n";

// Fields other than set and guid stay zero, special among them, so the record names an ordinary
// key.
HX_key_id_record key_id(const GUID& guid) {
    HX_key_id_record record{};
    record.set = 1;
    record.guid = guid;
    return record;
}

class driver_library : public ::testing::Test {
protected:
    void SetUp() override {
        // The file and the variable must be in place before create, because the object loaded into
        // this process finds its store through them.
        write_file(store_dir_ / L"core_store.xml", std::string(store_text));
        ASSERT_TRUE(SetEnvironmentVariableW(L"QORLEX_CORE_STORE", (store_dir_ / L"core_store.xml").c_str()));
        driver_ = create();
        ASSERT_TRUE(driver_);
    }
    // A null value removes the variable. This runs before the members are destroyed, so driver_ is
    // released after its store's name is gone.
    void TearDown() override { SetEnvironmentVariableW(L"QORLEX_CORE_STORE", nullptr); }

    // A failure is recorded and an empty pointer returned; SetUp then stops the test with its own
    // assertion.
    static com_ptr<HX_driver_library_i> create() {
        com_ptr<HX_driver_library_i> p;
        EXPECT_HR(CoCreateInstance(CLSID_HX_driver_library, nullptr, CLSCTX_INPROC_SERVER, IID_HX_driver_library_i,
                                   p.put_void()),
                  S_OK);
        return p;
    }

    // Without a mounted volume this records a failure and returns an empty string; it does not
    // stop the calling test.
    std::wstring volume() const {
        EXPECT_FALSE(volume_drive().empty()) << "the protected volume is not mounted (QORLEX_VOLUME is not set)";
        return volume_drive();
    }

    // The key id the volume reports for a file (position 14); GUID_NULL for "not encrypted".
    GUID file_key(const std::wstring& path) { return testing_support::file_key(driver_.get(), path); }

    // Declared first so that COM is ready before SetUp creates the object and, as members are
    // destroyed in reverse, stays so until driver_ has been released.
    testing_support::com_scope com_;
    scratch_dir store_dir_;
    com_ptr<HX_driver_library_i> driver_;
};

// The signature is built from the argument types as passed, so they must match the method's
// parameters exactly. That is why the calls below write 0ul for a DWORD and cast nullptr to the
// pointer type; a bare 0 or nullptr would deduce another type.
template <typename... A>
HRESULT call_slot(HX_driver_library_i* object, int slot, A... args) {
    using method = HRESULT(STDMETHODCALLTYPE*)(HX_driver_library_i*, A...);
    void** table = *reinterpret_cast<void***>(object);
    return reinterpret_cast<method>(table[slot])(object, args...);
}

// Every position the module uses answers its own row: each is called by its index with arguments that
// only that row's method answers as listed.
TEST_F(driver_library, each_position_is_where_the_table_puts_it) {
    HX_driver_library_i* d = driver_.get();
    HX_key_id_record unset{}, filled{};
    HX_key_id_record* record = nullptr;
    BYTE buffer[16] = {};
    EXPECT_HR(call_slot(d, 6, &unset, L"C:\\x", 0ul, 0xFFFFFFFFul), E_INVALIDARG);
    EXPECT_HR(call_slot(d, 7, static_cast<const GUID*>(nullptr), 0ul, 0ul), E_POINTER);
    EXPECT_HR(call_slot(d, 7, &stored_key, 0ul, 0ul), S_OK);
    EXPECT_HR(call_slot(d, 9, L"C:\\", &filled, 1ul), S_OK);
    EXPECT_HR(call_slot(d, 13, INVALID_HANDLE_VALUE, &record), E_HANDLE);
    EXPECT_HR(call_slot(d, 14, L"C:\\x", static_cast<HX_key_id_record**>(nullptr)), E_POINTER);
    EXPECT_HR(call_slot(d, 15, static_cast<const wchar_t*>(nullptr), &unset), E_INVALIDARG);
    EXPECT_HR(call_slot(d, 16, static_cast<HX_key_id_record*>(nullptr)), S_OK);
    EXPECT_HR(call_slot(d, 22, buffer, 16ul, &unset, 1ul), E_INVALIDARG);
    EXPECT_HR(call_slot(d, 26, static_cast<const wchar_t*>(nullptr), L"C:\\x", 0ul), E_INVALIDARG);
    EXPECT_HR(call_slot(d, 27, 26ul, &filled, static_cast<DWORD*>(nullptr)), E_INVALIDARG);
    EXPECT_HR(call_slot(d, 36, static_cast<const wchar_t*>(nullptr), &unset, 0ul), E_INVALIDARG);
    EXPECT_HR(call_slot(d, 37), S_OK);
    EXPECT_HR(call_slot(d, 40, static_cast<const void*>(nullptr), static_cast<const void*>(nullptr)), E_INVALIDARG);
    // The positions between them are refused (a_position_outside_the_interface_ends_the_process).
}

TEST_F(driver_library, keys_come_from_the_core_store) {
    const HX_key_id_record stored = key_id(stored_key), missing = key_id(missing_key);
    EXPECT_HR(driver_->is_key_available(&stored_key, 0, 0), S_OK);
    EXPECT_HR(driver_->is_key_available(&missing_key, 0, 0), S_FALSE);
    const GUID without_secret = {0x33333333, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    // An entry without a secret is as unavailable as no entry at all.
    EXPECT_HR(driver_->is_key_available(&without_secret, 0, 0), S_FALSE);
    EXPECT_HR(driver_->load_key(&stored, L"C:\\file.txt", 0, 0xFFFFFFFF), S_OK);
    // Asking about an absent key gives S_FALSE, but loading it must not return S_OK. The path need
    // not exist: the test never creates it.
    EXPECT_HR_NE(driver_->load_key(&missing, L"C:\\file.txt", 0, 0xFFFFFFFF), S_OK);
}

TEST_F(driver_library, files_elsewhere_are_not_encrypted) {
    scratch_dir dir;
    const std::wstring file = dir / L"plain.txt";
    write_file(file, "on drive C");
    EXPECT_EQ(file_key(file), GUID{});
    HX_key_id_record* record = reinterpret_cast<HX_key_id_record*>(1);
    EXPECT_HR(driver_->get_file_key((dir / L"missing.txt").c_str(), &record), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(record, nullptr);
    vd::unique_file handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_HR(driver_->get_handle_key(handle.get(), &record), S_FALSE);
    HX_key_id_record folder{};
    EXPECT_HR(driver_->get_folder_key(dir.path().c_str(), &folder, 1), S_OK);
    EXPECT_EQ(folder.set, 0u);
    const HX_key_id_record stored = key_id(stored_key);
    EXPECT_HR(driver_->set_new_file_key((dir / L"new.txt").c_str(), &stored), E_INVALIDARG);
    EXPECT_HR(driver_->set_new_file_key((dir / L"new.txt").c_str(), nullptr), S_OK);
    EXPECT_HR(driver_->copy_special_information(file.c_str(), (dir / L"x").c_str(), 0), S_OK);
    EXPECT_HR(driver_->begin_keyed_creation(dir.path().c_str(), &stored, 0), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
}

// Child: creates the library and calls the position it is given, which is not in the library's
// interface; the library ends the process before the call returns.
int call_unlisted_position(int argc, wchar_t** argv) {
    if (argc < 1) return 10;
    testing_support::com_scope com;
    com_ptr<HX_driver_library_i> driver;
    if (FAILED(CoCreateInstance(CLSID_HX_driver_library, nullptr, CLSCTX_INPROC_SERVER, IID_HX_driver_library_i,
                                driver.put_void())))
        return 11;
    testing_support::call_slot(driver.get(), static_cast<unsigned>(_wtoi(argv[0])));
    return 0;
}
const testing_support::child_role unlisted_role(L"call_unlisted_position", call_unlisted_position);

// Every position the interface leaves out, at each end of every gap in its table, ends the caller's
// process with the fail-fast refusal: a module that came to rely on one fails here at once.
TEST_F(driver_library, a_position_outside_the_interface_ends_the_process) {
    for (const unsigned position : {3u, 5u, 8u, 10u, 12u, 17u, 21u, 23u, 25u, 28u, 35u, 38u, 39u}) {
        SCOPED_TRACE(position);
        vd::unique_handle child = testing_support::start_child(L"call_unlisted_position", std::to_wstring(position));
        ASSERT_TRUE(child.valid());
        EXPECT_EQ(testing_support::wait_child(child.get(), 30000), testing_support::refused_exit_code);
    }
}

TEST_F(driver_library, a_file_announced_with_a_key_is_encrypted_and_answered_by_path_and_handle) {
    scratch_dir dir(volume());
    const std::wstring file = dir / L"secret.txt";
    const HX_key_id_record stored = key_id(stored_key), missing = key_id(missing_key);
    // The key has to be announced before the file exists; the write below then creates the file
    // under it. The name is announced with a marker character, but the file is created without it.
    ASSERT_HR(driver_->set_new_file_key((file + L"\uECF7").c_str(), &stored), S_OK);
    write_file(file, "under the stored key");
    EXPECT_EQ(file_key(file), stored_key);
    EXPECT_EQ(read_file(file), "under the stored key");
    // Through the marked name the content is not the readable text, while the plain name above
    // gives it decrypted.
    EXPECT_EQ(read_file(file + L"\uECF7").find("stored"), std::string::npos);

    vd::unique_file handle(CreateFileW((file + L"\uECF7").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(handle.valid());
    HX_key_id_record* record = nullptr;
    ASSERT_HR(driver_->get_handle_key(handle.get(), &record), S_OK);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->set, 1u);
    EXPECT_EQ(record->special, 0u);
    EXPECT_EQ(record->guid, stored_key);
    EXPECT_HR(driver_->free_key_record(record), S_OK);
    // The record is optional for a handle, and the status alone gives the answer. get_file_key is
    // stricter and returns E_POINTER for a null output.
    EXPECT_HR(driver_->get_handle_key(handle.get(), nullptr), S_OK);

    // A null key announces the file as not encrypted.
    ASSERT_HR(driver_->set_new_file_key((dir / L"plain.txt\uECF1").c_str(), nullptr), S_OK);
    write_file(dir / L"plain.txt", "plain");
    EXPECT_EQ(file_key(dir / L"plain.txt"), GUID{});
    EXPECT_HR_NE(driver_->set_new_file_key((dir / L"refused.txt").c_str(), &missing), S_OK);
    // A missing parent folder is reported as file not found, not as path not found.
    EXPECT_HR(driver_->set_new_file_key((dir / L"no\\such\\folder.txt").c_str(), &stored), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // A name may end in one marker; two in a row are refused.
    EXPECT_HR(driver_->set_new_file_key((dir / L"bad\uECF0\uECF0").c_str(), &stored), E_INVALIDARG);
}

// A handle is answered for where its file lies, however long its path; a handle whose file cannot be
// named is an error, never "not encrypted".
TEST_F(driver_library, handles_are_answered_for_long_paths_and_an_unnamed_file_is_an_error) {
    scratch_dir dir(volume());
    std::wstring folder = L"\\\\?\\" + dir.path();
    // CreateDirectoryW makes one level at a time, so every step is created before the next is
    // added. Each adds 38 characters, so the folder ends between 320 and 357 long.
    while (folder.size() < 320) {
        folder += L"\\folder-with-a-long-name-for-the-limit";
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
    }
    const std::wstring file = folder + L"\\secret.txt";
    const HX_key_id_record stored = key_id(stored_key);
    ASSERT_HR(driver_->set_new_file_key((file + L"\uECF7").c_str(), &stored), S_OK);
    write_file(file, "under the stored key, far down");
    EXPECT_EQ(file_key(file), stored_key);
    {
        // The inner scope closes this handle before the file is deleted: it does not share delete
        // access, so the deletion would fail while it is open.
        vd::unique_file handle(CreateFileW((file + L"\uECF7").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(handle.valid());
        EXPECT_HR(driver_->get_handle_key(handle.get(), nullptr), S_OK);
    }
    DeleteFileW(file.c_str());
    for (; folder.size() > dir.path().size() + 4; folder.erase(folder.rfind(L'\\'))) RemoveDirectoryW(folder.c_str());

    // A pipe is a valid handle with no path behind it. S_FALSE counts as success for FAILED, so an
    // answer of "not encrypted" would fail the check.
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    vd::unique_handle pipe_read(read_end), pipe_write(write_end);
    const HRESULT unnamed = driver_->get_handle_key(pipe_read.get(), nullptr);
    EXPECT_TRUE(FAILED(unnamed)) << std::hex << unnamed;
}

TEST_F(driver_library, a_new_object_hands_the_store_keys_to_the_volume) {
    scratch_dir dir(volume());
    const std::wstring file = dir / L"reader.txt";
    const HX_key_id_record other = key_id(other_key);
    ASSERT_HR(driver_->set_new_file_key(file.c_str(), &other), S_OK);
    write_file(file, "readable with the key");
    // The volume forgets the key, as after a remount; the next object hands it over again.
    {
        testing_support::volume_control control(volume());
        const std::string reply = control.ask("forget {DB1E0002-2222-3333-4444-555555555555}");
        ASSERT_NE(reply, "write failed");
        ASSERT_NE(reply, "read failed");
    }
    EXPECT_EQ(read_file(file), "");
    auto fresh = create();
    EXPECT_HR(fresh->get_file_key(file.c_str(), nullptr), E_POINTER);
    HX_key_id_record* record = nullptr;
    ASSERT_HR(fresh->get_file_key(file.c_str(), &record), S_OK);
    fresh->free_key_record(record);
    EXPECT_EQ(read_file(file), "readable with the key");
}

TEST_F(driver_library, folder_keys_come_from_marker_files) {
    scratch_dir dir(volume());
    struct case_t {
        const char* marker;
        DWORD set, special;
        GUID guid;
    } cases[] = {
        {"KeyUid:{11111111-2222-3333-4444-555555555555}\r\n\x1A", 1, 0, stored_key},
        {"KeyUid:{9670BF2B-DAB0-4198-0000-000000000000}\r\n\x1A", 1, 1, GUID{}},
        {"NoEncryption:1\r\n\x1A", 0, 0, GUID{}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::wstring folder = dir / (L"f" + std::to_wstring(n++));
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        write_file(folder + L"\\.hxkey", std::string(c.marker));
        // Cleared for every case, so a field the call leaves unwritten cannot carry over from the
        // previous folder.
        HX_key_id_record key{};
        EXPECT_HR(driver_->get_folder_key(folder.c_str(), &key, 1), S_OK) << c.marker;
        EXPECT_EQ(key.set, c.set) << c.marker;
        EXPECT_EQ(key.special, c.special) << c.marker;
        EXPECT_EQ(key.guid, c.guid) << c.marker;
    }
    HX_key_id_record key{};
    EXPECT_HR(driver_->get_folder_key((dir / L"missing").c_str(), &key, 1), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(driver_library, keyed_creation_lasts_until_it_ends) {
    scratch_dir dir(volume());
    const HX_key_id_record stored = key_id(stored_key), missing = key_id(missing_key);
    EXPECT_HR_NE(driver_->begin_keyed_creation(dir.path().c_str(), &missing, 0), S_OK);
    // A trailing backslash on the folder is accepted; the later call without one works too.
    ASSERT_HR(driver_->begin_keyed_creation((dir.path() + L"\\").c_str(), &stored, 0), S_OK);
    write_file(dir / L"one.txt", "1");
    write_file(dir / L"two.txt", "2");
    // Files created before this keep their key; only those created afterwards are plain.
    EXPECT_HR(driver_->end_keyed_creation(), S_OK);
    write_file(dir / L"three.txt", "3");
    EXPECT_EQ(file_key(dir / L"one.txt"), stored_key);
    EXPECT_EQ(file_key(dir / L"two.txt"), stored_key);
    EXPECT_EQ(file_key(dir / L"three.txt"), GUID{});
    // Releasing the object ends a keyed creation it left open.
    {
        // The inner scope releases the object without a call to end_keyed_creation, so the release
        // has to do that work.
        auto other = create();
        ASSERT_HR(other->begin_keyed_creation(dir.path().c_str(), &stored, 0), S_OK);
    }
    write_file(dir / L"four.txt", "4");
    EXPECT_EQ(file_key(dir / L"four.txt"), GUID{});
}

TEST_F(driver_library, buffers_transform_under_store_keys) {
    // Called only for its check: it records a failure when the volume is not mounted.
    volume();
    BYTE block[32], copy[32], other[32];
    // Three equal buffers, so any difference after the transforms comes from the key alone.
    for (int i = 0; i < 32; ++i) block[i] = copy[i] = other[i] = 0x55;
    const HX_key_id_record stored = key_id(stored_key), other_id = key_id(other_key), missing = key_id(missing_key);
    ASSERT_HR(driver_->transform_buffer(block, 32, &stored, 1), S_OK);
    ASSERT_HR(driver_->transform_buffer(copy, 32, &stored, 1), S_OK);
    ASSERT_HR(driver_->transform_buffer(other, 32, &other_id, 1), S_OK);
    EXPECT_EQ(memcmp(block, copy, 32), 0) << "the same key gives the same result";
    EXPECT_NE(memcmp(block, other, 32), 0);
    // The last argument picks the direction: 1 transformed the buffer above, and 0 brings the
    // original bytes back.
    ASSERT_HR(driver_->transform_buffer(block, 32, &stored, 0), S_OK);
    for (BYTE b : block) EXPECT_EQ(b, 0x55);
    // The buffer holds 0x55 again at this point, so the loop below would notice even a partial
    // change by the refused call.
    EXPECT_HR(driver_->transform_buffer(block, 32, &missing, 1), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    for (BYTE b : block) EXPECT_EQ(b, 0x55) << "a refused buffer is left alone";
    // An empty buffer succeeds, while 15 bytes are refused without being padded.
    EXPECT_HR(driver_->transform_buffer(block, 0, &stored, 1), S_OK);
    EXPECT_HR(driver_->transform_buffer(block, 15, &stored, 1), E_INVALIDARG);
}

TEST_F(driver_library, volume_keys_come_from_the_store) {
    HX_key_id_record key{};
    // Starts at a value the call is not expected to return, which proves that the flag is written.
    DWORD flag = 7;
    // Drive 3 is D, counted from A as 0, the one drive with a volume_key entry in the store.
    EXPECT_HR(driver_->get_volume_key(3, &key, &flag), S_OK);
    EXPECT_EQ(key.guid, cd_key);
    EXPECT_EQ(flag, 1u);
    HX_key_id_record none{};
    // Drive E has no entry. The flag still held 1 from the call above, so reading 0 shows that a
    // failure resets it.
    EXPECT_HR(driver_->get_volume_key(4, &none, &flag), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(none.set, 0u);
}

// Replaces `from` by `to` (the same length) in the store file, whichever of UTF-8 or UTF-16 it was
// written in; false when the text is not there.
bool replace_in_file(const std::wstring& path, const std::string& from, const std::string& to) {
    std::string bytes = read_file(path);
    auto wide = [](const std::string& narrow) {
        std::string out;
        for (char c : narrow) out += std::string{c, '\0'};
        return out;
    };
    for (const auto& [f, t] : {std::pair{from, to}, std::pair{wide(from), wide(to)}}) {
        const size_t at = bytes.find(f);
        if (at == std::string::npos) continue;
        bytes.replace(at, f.size(), t);
        write_file(path, bytes);
        return true;
    }
    return false;
}

// Sets a file's last write time an hour back, as a store that has not changed for a while.
void age(const std::wstring& path) {
    vd::unique_file file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file.valid()) << GetLastError();
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
    t.QuadPart -= 3600ull * 10'000'000;
    const FILETIME hour_ago{t.LowPart, t.HighPart};
    ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &hour_ago)) << GetLastError();
}

// The process keeps the store an object read, for the next objects: a change of the file, even one that
// keeps its size, and its removal are seen by the next object.
TEST_F(driver_library, each_new_object_reads_the_store_as_it_is_now) {
    const std::wstring store = store_dir_ / L"core_store.xml";
    HX_key_id_record key{};
    ASSERT_HR(driver_->get_volume_key(3, &key, nullptr), S_OK);  // the first reading protects the plain secrets
    age(store);
    ASSERT_HR(create()->get_volume_key(3, &key, nullptr), S_OK);  // this one the process keeps
    ASSERT_TRUE(replace_in_file(store, "drive=\"D\"", "drive=\"E\""));
    const com_ptr<HX_driver_library_i> moved = create();
    EXPECT_HR(moved->get_volume_key(3, &key, nullptr), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_HR(moved->get_volume_key(4, &key, nullptr), S_OK);
    EXPECT_EQ(key.guid, cd_key);
    EXPECT_HR(moved->is_key_available(&stored_key, 0, 0), S_OK);
    ASSERT_TRUE(DeleteFileW(store.c_str()));
    const com_ptr<HX_driver_library_i> gone = create();
    EXPECT_HR(gone->is_key_available(&stored_key, 0, 0), S_FALSE);
    EXPECT_HR(gone->get_volume_key(4, &key, nullptr), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
}

TEST_F(driver_library, special_information_travels_on_the_volume) {
    scratch_dir dir(volume());
    write_file(dir / L"a.txt", "a");
    write_file(dir / L"b.txt", "b");
    // Both files must exist on the volume; here both names carry the marker.
    EXPECT_HR(driver_->copy_special_information((dir / L"a.txt\uECF0").c_str(), (dir / L"b.txt\uECF0").c_str(), 0), S_OK);
    EXPECT_HR_NE(driver_->copy_special_information((dir / L"a.txt").c_str(), (dir / L"none.txt").c_str(), 0), S_OK);
    // A typed variable, so the arguments have the parameter's pointer type. Null paths must not be
    // answered with S_OK.
    VD_path* none = nullptr;
    EXPECT_HR_NE(driver_->hand_over_kldenc(none, none), S_OK);
}

}  // namespace
