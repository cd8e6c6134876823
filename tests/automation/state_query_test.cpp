// The order of the state tests, the states, the key ids and the results, with the driver's and the
// recognisers' answers scripted per path and the paths themselves real.
#include "hx_state_query.h"
#include "registry_sandbox.h"
#include "test_support.h"
#include "vd_path.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using testing_support::narrow;
using testing_support::scratch_dir;
using testing_support::write_file;

constexpr GUID k_key = {0x6B1A3C55, 0x0D4E, 0x4F21, {0x9A, 0x77, 0x1C, 0x2B, 0x3D, 0x4E, 0x5F, 0x60}};
// Out keys start with this value, so a test that still finds it after a call knows that the query
// wrote no key.
constexpr GUID k_other = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
// The states and statuses expected in these tests lie between 0 and 5. 77 is outside that range,
// so finding it after a call shows that the out value was left alone.
constexpr DWORD k_untouched = 77;

// The trace switch is read at the first trace line: the capture starts before any test runs.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new testing_support::trace_environment);

// What each test answers, by path; every question asked is recorded.
class scripted_tests : public HX_state_tests {
public:
    // Membership is the answer: a path in a set makes that question hold. Strings are compared
    // exactly, case included, so a script must spell the path the way the query passes it on.
    std::set<std::wstring> encrypted, rm, selfextractor, attachment, keystore;
    std::map<std::wstring, GUID> key;   // a GUID, or GUID_NULL with special set
    std::set<std::wstring> special_key;
    // A folder listed here is controlled and yields this GUID. special_folder is looked at first,
    // so it wins when both name the same folder.
    std::map<std::wstring, GUID> folder_key;
    std::set<std::wstring> special_folder;
    HANDLE handle = nullptr;  // answers for this handle come from the entry "<handle>"
    HRESULT device_answer = S_OK;
    std::wstring container = L"Qorlex Data Protection";
    // Entries read as question, space, path, in the order asked. A test can compare the whole
    // list, which also proves that nothing else was asked, or look for one question with
    // was_asked.
    std::vector<std::wstring> asked;

    HX_key_id get_file_key(const wchar_t* path) override { return key_of(note(L"key", path)); }
    HX_key_id get_file_key(HANDLE file) override { return key_of(note(L"key", of(file))); }
    bool is_file_encrypted(const wchar_t* path) override { return encrypted.count(note(L"encrypted", path)) > 0; }
    bool is_file_encrypted(HANDLE file) override { return encrypted.count(note(L"encrypted", of(file))) > 0; }
    bool is_rm_protected(const wchar_t* path) override { return rm.count(note(L"rm", path)) > 0; }
    bool is_rm_protected(HANDLE file) override { return rm.count(note(L"rm", of(file))) > 0; }
    // Returns 1 with the id filled in, or 0 with the caller's id left as it was passed.
    int is_folder_controlled(const wchar_t* path, HX_key_id* out) override {
        const std::wstring p = note(L"folder", path);
        if (special_folder.count(p)) {
            out->set_special();
            return 1;
        }
        auto it = folder_key.find(p);
        if (it == folder_key.end()) return 0;
        out->set_guid(it->second);
        return 1;
    }
    bool is_selfextractor(const wchar_t* path) override { return selfextractor.count(note(L"sfx", path)) > 0; }
    bool is_selfextractor(HANDLE file) override { return selfextractor.count(note(L"sfx", of(file))) > 0; }
    bool is_attachment(const wchar_t* path) override { return attachment.count(note(L"attachment", path)) > 0; }
    bool is_attachment(HANDLE file) override { return attachment.count(note(L"attachment", of(file))) > 0; }
    bool is_keystore(const wchar_t* path) override { return keystore.count(note(L"keystore", path)) > 0; }
    bool is_keystore(HANDLE file) override { return keystore.count(note(L"keystore", of(file))) > 0; }
    HRESULT is_device_protected(const wchar_t* device_id) override {
        note(L"device", device_id);
        return device_answer;
    }
    // The pointer leads into the container member, so it holds until that string is changed or the
    // object is destroyed.
    const wchar_t* container_folder_name() override { return container.c_str(); }

    // The space after the word is part of the match. Without it "key" would also find the entries
    // of "keystore", and the checks that no key was asked for would fail on files that merely
    // reached the key store test.
    bool was_asked(const std::wstring& what) const {
        for (const auto& a : asked)
            if (a.compare(0, what.size(), what) == 0 && a[what.size()] == L' ') return true;
        return false;
    }

private:
    // Turns a handle into a name the path sets can hold. The scripted handle becomes "<handle>"
    // and a different one "<other>", which answers no as long as a test does not script that name.
    std::wstring of(HANDLE file) const { return file == handle ? L"<handle>" : L"<other>"; }
    // Hands the path back after recording it, so that each answer above can record and look up in
    // one expression.
    std::wstring note(const wchar_t* what, const std::wstring& path) {
        asked.push_back(std::wstring(what) + L" " + path);
        return path;
    }
    // A path in neither container gives a default-constructed id. If a script lists it in both,
    // set_guid runs last, on an id already marked special.
    HX_key_id key_of(const std::wstring& path) const {
        HX_key_id id;
        if (special_key.count(path)) id.set_special();
        auto it = key.find(path);
        if (it != key.end()) id.set_guid(it->second);
        return id;
    }
};

struct answer {
    HRESULT result;
    DWORD state;
    GUID key;
};

// Presets result, state and key to values the query is not expected to give, so leftovers show.
// want_key does more than select an output: a null key pointer also changes which question the
// driver gets.
answer file_state(scripted_tests& tests, const std::wstring& path, bool want_key) {
    HX_state_query q(tests);
    answer a{E_UNEXPECTED, k_untouched, k_other};
    a.result = q.file_state(path.c_str(), &a.state, want_key ? &a.key : nullptr);
    return a;
}

// The state names the test that held: 1 driver, 5 removable media, 3 self-extractor, 2 attachment,
// 4 key store, and 0 with S_FALSE for none. The numbers do not follow the order of testing, which
// the rows prove by making two tests hold at once. With self-extractor and attachment both
// scripted, 3 comes back, so the self-extractor was tested first.
TEST(state_query, file_tests_run_in_order_and_the_first_that_holds_decides) {
    scratch_dir dir;
    const std::wstring f = dir / L"file.bin";
    write_file(f, "content");
    // script is a plain function pointer, which a lambda converts to only when it captures
    // nothing. The path is therefore a parameter, and a new row must not capture f.
    struct {
        const char* what;
        void (*script)(scripted_tests&, const std::wstring&);
        bool want_key;
        HRESULT result;
        DWORD state;
    } cases[] = {
        {"nothing holds", [](scripted_tests&, const std::wstring&) {}, false, S_FALSE, 0},
        {"driver before all", [](scripted_tests& t, const std::wstring& p) { t.encrypted = t.selfextractor = t.keystore = {p}; }, false, S_OK, 1},
        {"driver key before the magic", [](scripted_tests& t, const std::wstring& p) { t.key[p] = k_key; t.selfextractor = {p}; }, true, S_OK, 1},
        {"removable media", [](scripted_tests& t, const std::wstring& p) { t.rm = t.selfextractor = {p}; }, false, S_OK, 5},
        {"self-extractor before attachment", [](scripted_tests& t, const std::wstring& p) { t.selfextractor = t.attachment = {p}; }, false, S_OK, 3},
        {"attachment before key store", [](scripted_tests& t, const std::wstring& p) { t.attachment = t.keystore = {p}; }, false, S_OK, 2},
        {"key store", [](scripted_tests& t, const std::wstring& p) { t.keystore = {p}; }, true, S_OK, 4},
        {"special key tested further", [](scripted_tests& t, const std::wstring& p) { t.special_key = {p}; t.attachment = {p}; }, true, S_OK, 2},
        {"special key and nothing else", [](scripted_tests& t, const std::wstring& p) { t.special_key = {p}; t.encrypted = {p}; }, true, S_FALSE, 0},
        {"zero key tested further", [](scripted_tests& t, const std::wstring& p) { t.key[p] = GUID_NULL; t.keystore = {p}; }, true, S_OK, 4},
    };
    for (const auto& c : cases) {
        // A new stub for each row keeps scripted answers and recorded questions from carrying over
        // into the next one.
        scripted_tests tests;
        c.script(tests, f);
        const answer a = file_state(tests, f, c.want_key);
        EXPECT_EQ(c.result, a.result) << c.what;
        EXPECT_EQ(c.state, a.state) << c.what;
        // The key id is written only when a usable key decided.
        EXPECT_TRUE(a.key == (c.want_key && c.state == 1 ? k_key : k_other)) << c.what;
        // With a key requested the driver is asked for the key, otherwise only whether it encrypts.
        EXPECT_EQ(c.want_key, tests.was_asked(L"key")) << c.what;
        // Explains the row with the special key and nothing else: its path is in encrypted as
        // well, yet S_FALSE is expected, because that question is not put once a key was asked
        // for.
        EXPECT_EQ(!c.want_key, tests.was_asked(L"encrypted")) << c.what;
    }
}

TEST(state_query, missing_file_answers_2_and_leaves_the_state) {
    scratch_dir dir;
    scripted_tests tests;
    const answer a = file_state(tests, dir / L"missing.txt", true);
    EXPECT_EQ(HX_no_such_file, a.result);
    EXPECT_EQ(k_untouched, a.state);
    // An empty list shows that existence is settled before the driver or a recogniser is
    // consulted.
    EXPECT_TRUE(tests.asked.empty());
    // Null out pointers are fine.
    write_file(dir / L"x", "x");
    tests.encrypted = {dir / L"x"};
    EXPECT_HR(S_OK, HX_state_query(tests).file_state((dir / L"x").c_str(), nullptr, nullptr));
}

TEST(state_query, handle_variant_asks_about_the_handle_and_never_answers_2) {
    scripted_tests tests;
    // No object stands behind this number. The stub just compares it in of(), so an arbitrary
    // value will do, provided it differs from INVALID_HANDLE_VALUE used below.
    tests.handle = reinterpret_cast<HANDLE>(0x1234);
    tests.key[L"<handle>"] = k_key;
    HX_state_query q(tests);
    DWORD state = k_untouched;
    GUID key = k_other;
    EXPECT_HR(S_OK, q.handle_state(tests.handle, &state, &key));
    EXPECT_EQ(1u, state);
    EXPECT_TRUE(key == k_key);
    // An unknown handle is simply not encrypted.
    EXPECT_HR(S_FALSE, q.handle_state(INVALID_HANDLE_VALUE, &state, nullptr));
    // S_FALSE does write the state: the 1 left by the previous call becomes 0. This differs from
    // HX_no_such_file, which leaves it alone.
    EXPECT_EQ(0u, state);
    tests.encrypted = {L"<handle>"};
    // This call has no out values, so the result alone carries the answer: S_OK for yes, S_FALSE
    // for no.
    EXPECT_HR(S_OK, q.handle_encrypted(tests.handle));
    EXPECT_HR(S_FALSE, q.handle_encrypted(INVALID_HANDLE_VALUE));
}

TEST(state_query, path_state_answers_for_the_nearest_existing_folder) {
    scratch_dir dir;
    const std::wstring folder = dir.path();
    // Three levels are missing here: file.txt, deeper and gone. The climb has to pass them all
    // before it reaches the scratch folder, which is the path the scripts below give answers for.
    const std::wstring missing = dir / L"gone\\deeper\\file.txt";
    struct {
        const char* what;
        void (*script)(scripted_tests&, const std::wstring&);
        HRESULT result;
        DWORD state;
        // The key expected afterwards. k_other means that none was written, as for removable
        // media, where the folder's key is scripted but not reached. The special key differs: it
        // does write, and it writes GUID_NULL.
        GUID key;
    } cases[] = {
        {"plain folder", [](scripted_tests&, const std::wstring&) {}, S_FALSE, 0, k_other},
        {"folder under a key", [](scripted_tests& t, const std::wstring& p) { t.folder_key[p] = k_key; }, S_OK, 1, k_key},
        {"folder with the special key", [](scripted_tests& t, const std::wstring& p) { t.special_folder = {p}; }, S_OK, 1, GUID_NULL},
        {"removable media first", [](scripted_tests& t, const std::wstring& p) { t.rm = {p}; t.folder_key[p] = k_key; }, S_OK, 5, k_other},
    };
    for (const auto& c : cases) {
        scripted_tests tests;
        c.script(tests, folder);
        DWORD state = k_untouched;
        GUID key = k_other;
        EXPECT_EQ(c.result, HX_state_query(tests).path_state(missing.c_str(), &state, &key)) << c.what;
        EXPECT_EQ(c.state, state) << c.what;
        EXPECT_TRUE(key == c.key) << c.what;
        // A folder is never put to the file recognisers.
        EXPECT_FALSE(tests.was_asked(L"sfx") || tests.was_asked(L"keystore") || tests.was_asked(L"key")) << c.what;
    }
    scripted_tests tests;
    DWORD state = k_untouched;
    // An empty path and a share on an unknown server have no existing folder to climb to. Both
    // answer like a missing file, and the state keeps its preset value across the two calls.
    EXPECT_EQ(HX_no_such_file, HX_state_query(tests).path_state(L"", &state, nullptr));
    EXPECT_EQ(HX_no_such_file, HX_state_query(tests).path_state(L"\\\\no-such-server\\share\\x", &state, nullptr));
    EXPECT_EQ(k_untouched, state);
}

TEST(state_query, path_state_of_a_file) {
    scratch_dir dir;
    const std::wstring f = dir / L"doc.vda";
    write_file(f, "x");
    {
        // No usable key: the driver is not asked a second time, the recognisers follow.
        scripted_tests tests;
        // Three answers are scripted, yet 2 is expected: the special key does not decide,
        // encrypted would give 1 if it were asked, and so the attachment is what remains.
        tests.special_key = {f};
        tests.encrypted = {f};
        tests.attachment = {f};
        DWORD state = k_untouched;
        GUID key = k_other;
        EXPECT_HR(S_OK, HX_state_query(tests).path_state(f.c_str(), &state, &key));
        EXPECT_EQ(2u, state);
        EXPECT_FALSE(tests.was_asked(L"encrypted"));
        // The counterpart of the folder test: a path that is a file is judged by the file tests
        // and not by the folder question.
        EXPECT_FALSE(tests.was_asked(L"folder"));
    }
    {
        scripted_tests tests;
        tests.key[f] = k_key;
        DWORD state = k_untouched;
        GUID key = k_other;
        EXPECT_HR(S_OK, HX_state_query(tests).path_state(f.c_str(), &state, &key));
        EXPECT_EQ(1u, state);
        EXPECT_TRUE(key == k_key);
    }
    {
        scripted_tests tests;
        // Both recognisers hold, so the first call must give 3. Clearing the self-extractor leaves
        // the key store and the second gives 4, the same order as in file_state.
        tests.keystore = {f};
        tests.selfextractor = {f};
        DWORD state = k_untouched;
        EXPECT_HR(S_OK, HX_state_query(tests).path_state(f.c_str(), &state, nullptr));
        EXPECT_EQ(3u, state);
        // Each call builds a new query on the same stub, so the changed script takes effect at
        // once.
        tests.selfextractor.clear();
        EXPECT_HR(S_OK, HX_state_query(tests).path_state(f.c_str(), &state, nullptr));
        EXPECT_EQ(4u, state);
    }
}

// The existence and kind of every path come through the seam too: a layout the seam scripts (here folders
// and a file that are nowhere on disk) decides the climb as the file system's would.
class scripted_layout : public scripted_tests {
public:
    std::set<std::wstring> folders, files;
    // A path in folders exists without being a file, which makes it a folder. One in neither set
    // is missing, and the climb goes on to its parent.
    bool exists(const wchar_t* path) override { return folders.count(path) > 0 || files.count(path) > 0; }
    bool is_file(const wchar_t* path) override { return files.count(path) > 0; }
};

TEST(state_query, rm_container_state_reads_the_layout_through_the_seam) {
    scripted_layout tests;
    tests.folders = {L"X:\\", L"X:\\media"};
    tests.files = {L"X:\\media\\clip.bin"};
    // Just the folder is scripted as protected, not the clip inside it, so state 5 can come only
    // from climbing one level.
    tests.rm = {L"X:\\media"};
    DWORD state = k_untouched;
    EXPECT_HR(S_OK, HX_state_query(tests).rm_container_state(L"X:\\media\\clip.bin", &state));
    EXPECT_EQ(5u, state);
    // One entry in the list: neither the clip itself nor the drive root above the folder was asked
    // about.
    EXPECT_EQ(std::vector<std::wstring>{L"rm X:\\media"}, tests.asked);
    tests.folders.clear();
    tests.files.clear();
    state = k_untouched;
    EXPECT_EQ(HX_no_such_file, HX_state_query(tests).rm_container_state(L"X:\\media\\clip.bin", &state));
    EXPECT_EQ(k_untouched, state);
}

TEST(state_query, rm_container_state_climbs_to_a_folder) {
    scratch_dir dir;
    const std::wstring f = dir / L"in.txt";
    write_file(f, "x");
    scripted_tests tests;
    DWORD state = k_untouched;
    EXPECT_HR(S_FALSE, HX_state_query(tests).rm_container_state(f.c_str(), &state));
    EXPECT_EQ(0u, state);
    // The file exists, but the question goes to the folder that holds it, and once only. The
    // file's own path must not show up here.
    EXPECT_EQ(std::vector<std::wstring>{L"rm " + dir.path()}, tests.asked);
    tests.rm = {dir.path()};
    // Neither the file nor its folder "missing" exists, so the climb ends at the scratch folder,
    // which is now scripted as protected.
    EXPECT_HR(S_OK, HX_state_query(tests).rm_container_state((dir / L"missing\\x.txt").c_str(), &state));
    EXPECT_EQ(5u, state);
    state = k_untouched;
    EXPECT_EQ(HX_no_such_file, HX_state_query(tests).rm_container_state(L"", &state));
    EXPECT_EQ(k_untouched, state);
}

TEST(state_query, removable_container_status_by_layout) {
    scratch_dir dir;
    const std::wstring root = dir.path();
    // The folder is created empty on purpose: its presence alone must not count as a container, so
    // the first cases still fall through to the device decision.
    CreateDirectoryW((dir / L"Halvorn TAVU").c_str(), nullptr);
    scripted_tests tests;
    HX_state_query q(tests);
    DWORD status = k_untouched;
    // A null device id or a null root is refused before the status is written, which the untouched
    // 77 below confirms.
    EXPECT_HR(E_INVALIDARG, q.removable_container_status(root.c_str(), nullptr, &status));
    EXPECT_HR(E_INVALIDARG, q.removable_container_status(nullptr, L"USB", &status));
    EXPECT_EQ(k_untouched, status);

    // No container: the device decision answers.
    for (HRESULT device : {S_OK, S_FALSE, static_cast<HRESULT>(0x80004005)}) {
        tests.device_answer = device;
        status = k_untouched;
        // A decision that failed is the answer, never "not protected".
        EXPECT_EQ(device, q.removable_container_status(root.c_str(), L"USB\\1", &status));
        // The status is written even when the decision fails: for 0x80004005 the result passes
        // through unchanged and 77 becomes 0. A caller has to read the result before trusting a 0.
        EXPECT_EQ(device == S_OK ? 1u : 0u, status);
    }
    EXPECT_TRUE(tests.was_asked(L"device"));

    write_file(dir / L"Halvorn TAVU\\encrypted.dsk", "disk");
    EXPECT_HR(S_OK, q.removable_container_status(root.c_str(), L"USB\\1", &status));
    // The disk file alone gives 3, although the last device answer scripted above was a failure. A
    // container that is found takes precedence over the device.
    EXPECT_EQ(3u, status);
    write_file(dir / L"Halvorn TAVU\\encrypted.bin.0", "image");
    EXPECT_HR(S_OK, q.removable_container_status(root.c_str(), L"USB\\1", &status));
    // encrypted.dsk is still there, so 2 shows that the image outranks it.
    EXPECT_EQ(2u, status);
    EXPECT_HR(S_OK, q.removable_container_status(root.c_str(), L"USB\\1", nullptr));

    // Inside removable-media encryption (asked of the root of the path) the image lies under the
    // container folder.
    tests.rm = {VD_path(root.c_str()).get_root().get_string()};
    EXPECT_HR(S_OK, q.removable_container_status(root.c_str(), L"USB\\1", &status));
    // Same files as before, but the status drops from 2 to 3: with the root scripted as protected,
    // the image in its old place no longer counts, while encrypted.dsk still does.
    EXPECT_EQ(3u, status);
    // CreateDirectoryW makes one level at a time, so the container folder has to come before the
    // folder inside it.
    CreateDirectoryW((dir / tests.container).c_str(), nullptr);
    CreateDirectoryW((dir / (tests.container + L"\\Halvorn TAVU")).c_str(), nullptr);
    write_file(dir / (tests.container + L"\\Halvorn TAVU\\encrypted.bin.0"), "image");
    EXPECT_HR(S_OK, q.removable_container_status(root.c_str(), L"USB\\1", &status));
    EXPECT_EQ(2u, status);
}

TEST(state_query, key_marker_only_for_the_exact_name) {
    scratch_dir dir;
    const std::wstring marker = dir / L".hxkey";
    // The content matters as well as the name: the KeyUid line makes it a marker, while the Owner
    // line written below under the same name gives S_FALSE.
    write_file(marker, "KeyUid:{6B1A3C55-0D4E-4F21-9A77-1C2B3D4E5F60}\r\n\x1A");
    scripted_tests tests;
    HX_state_query q(tests);
    EXPECT_HR(S_OK, q.key_marker(marker.c_str()));
    write_file(marker, "Owner:me\r\n\x1A");
    EXPECT_HR(S_FALSE, q.key_marker(marker.c_str()));
    // Locked against reading: the exact name reports the failure, other names never open the file.
    vd::unique_file lock(CreateFileW(marker.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    // Share mode 0 keeps others from opening the file while lock lives. Had the lock failed, the
    // sharing violation expected next could not occur, so the test stops here.
    ASSERT_TRUE(lock.valid());
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), q.key_marker(marker.c_str()));
    // On a volume that ignores case this names the locked file. S_FALSE instead of a sharing
    // violation shows that the name is compared with its case and rejected before an open.
    EXPECT_HR(S_FALSE, q.key_marker((dir / L".HXKEY").c_str()));
    EXPECT_HR(S_FALSE, q.key_marker((dir / L"x.hxkey").c_str()));
    EXPECT_HR(S_FALSE, q.key_marker(nullptr));
}

// Every decision leaves one line naming the method, in the words of each state.
TEST(state_query, each_decision_leaves_its_trace_line) {
    scratch_dir dir;
    const std::wstring f = dir / L"f.bin";
    write_file(f, "x");
    const std::wstring file_name = L"HX_automation_impl::is_file_encrypted";
    const std::wstring path_name = L"HX_automation_impl::is_path_encrypted";
    const std::wstring rm_name = L"HX_automation_impl::is_path_in_rm_container";
    struct {
        const char* what;
        void (*script)(scripted_tests&, const std::wstring&);
        // Two further values occur in the rows: 3 asks file_state about a file that does not
        // exist, and 4 asks path_state about the scratch folder itself.
        int query;  // 0 file, 1 path, 2 rm container
        // A reference to one of the three strings above, which therefore have to outlive the
        // table.
        const std::wstring& name;
        const wchar_t* line;
    } cases[] = {
        {"missing", [](scripted_tests&, const std::wstring&) {}, 3, file_name, L"File does not exist and is therefore not encrypted."},
        {"driver", [](scripted_tests& t, const std::wstring& p) { t.encrypted = {p}; }, 0, file_name, L"File is encrypted by file encryption."},
        {"rm", [](scripted_tests& t, const std::wstring& p) { t.rm = {p}; }, 0, file_name, L"File is tavu protected."},
        {"sfx", [](scripted_tests& t, const std::wstring& p) { t.selfextractor = {p}; }, 0, file_name, L"File is an encrypted selfextractor."},
        {"attachment", [](scripted_tests& t, const std::wstring& p) { t.attachment = {p}; }, 0, file_name, L"File is an encrypted attachment."},
        {"keystore", [](scripted_tests& t, const std::wstring& p) { t.keystore = {p}; }, 0, file_name, L"File is an encrypted key store."},
        {"nothing", [](scripted_tests&, const std::wstring&) {}, 0, file_name, L"File is deemed to be not encrypted."},
        {"path rm", [](scripted_tests& t, const std::wstring& p) { t.rm = {p}; }, 1, path_name, L"File is KLD-RM protected."},
        {"folder", [](scripted_tests& t, const std::wstring& p) { t.special_folder = {p.substr(0, p.rfind(L'\\'))}; }, 4, path_name, L"Folder is ORMA protected."},
        {"container", [](scripted_tests& t, const std::wstring& p) { t.rm = {p.substr(0, p.rfind(L'\\'))}; }, 2, rm_name, L"File is KLD protected."},
        {"no container", [](scripted_tests&, const std::wstring&) {}, 2, rm_name, L"File is deemed to be not in an RM container."},
    };
    // Beginnings of the decision lines, chosen so that no line matches two of them; otherwise one
    // line would be counted twice. A decision with a new wording needs an entry here, or the count
    // misses it.
    const wchar_t* const all[] = {L"File does not exist", L"File is encrypted by", L"File is tavu", L"File is an encrypted",
                                  L"File is deemed", L"File is KLD", L"Folder is ORMA"};
    for (const auto& c : cases) {
        scripted_tests tests;
        c.script(tests, f);
        HX_state_query q(tests);
        DWORD state = 0;
        // The trace is shared by the whole process, so lines from earlier rows and tests have to
        // go before the query runs.
        testing_support::process_trace().clear();
        switch (c.query) {
        case 0: q.file_state(f.c_str(), &state, nullptr); break;
        case 1: q.path_state(f.c_str(), &state, nullptr); break;
        case 2: q.rm_container_state(f.c_str(), &state); break;
        case 3: q.file_state((dir / L"missing").c_str(), &state, nullptr); break;
        case 4: q.path_state(dir.path().c_str(), &state, nullptr); break;
        }
        const std::wstring text = testing_support::process_trace().text();
        size_t lines = 0;
        for (const wchar_t* d : all)
            for (size_t at = text.find(d); at != std::wstring::npos; at = text.find(d, at + 1)) ++lines;
        EXPECT_EQ(1u, lines) << c.what << ": " << narrow(text);
        // The line break is part of the search, so the text must end the line and a longer message
        // with the same beginning does not pass.
        const size_t at = text.find(std::wstring(c.line) + L"\n");
        ASSERT_NE(std::wstring::npos, at) << c.what << ": " << narrow(text);
        // The line carries the method's name.
        const size_t line_start = text.rfind(L'\n', at);
        // Searching from the start of the line keeps a name in an earlier line from counting. On
        // the first line rfind finds no break, and the search starts at 0.
        const size_t named = text.find(c.name, line_start == std::wstring::npos ? 0 : line_start);
        EXPECT_TRUE(named != std::wstring::npos && named < at) << c.what;
    }
}

}  // namespace
