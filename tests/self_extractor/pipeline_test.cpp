// The build pipeline driven directly: records of chunked files, tags, the single-file flag, scan rules,
// failures and cancellation.
#include "product_state.h"
#include "hx_se_detection.h"
#include "hx_se_encrypt_task.h"
#include "qor_dlp.h"
#include "se_fixture.h"
#include "tag_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using testing_support::scratch_dir;
using testing_support::get_tags;
using testing_support::set_tags;
using testing_support::tag_block;

namespace {

// Runs HX_se_encrypt_task on files and folders in a scratch directory and compares the records
// read back from the target, its flags and its tags with what the source held. The source is
// scanned in get_instance and read after start, so some tests change a file between the two calls.
// Results are looked at after wait. The fixture registers the stub before each test, and its
// build() covers the usual sequence; tests that need the gap, or the task itself, make the calls
// on their own.
constexpr const wchar_t* k_password = L"pipeline";

class se_pipeline : public ::testing::Test {
protected:
    // The tasks are given source, target and password but no stub, so its path has to be
    // registered before the first get_instance.
    void SetUp() override { HX_se_initialize_encryption(se_test::installed_stub().c_str()); }

    // Builds source into target and answers (stopped, failed).
    std::pair<bool, bool> build(const std::wstring& source, const std::wstring& target, bool cancel_first = false) {
        auto task = HX_se_encrypt_task::get_instance(source.c_str(), target.c_str(), k_password);
        EXPECT_TRUE(task);
        // A pair that no test expects, so a missing task also shows up as a mismatch at the
        // caller. ASSERT macros cannot be used here because the method returns a value.
        if (!task) return {true, true};
        // Cancelling before start is allowed: start must still return true and wait must still
        // come back.
        if (cancel_first) task->cancel();
        EXPECT_TRUE(task->start());
        task->wait();
        // Finished means that the work has ended in whatever way; it holds for stopped builds as
        // well.
        EXPECT_TRUE(task->is_finished());
        // Stays 0 even for the build of big.bin, whose archive carries Flags 1, so the flag has to
        // be read from the info block.
        EXPECT_EQ(task->get_single_file(), 0u);
        return {task->is_stopped(), task->is_failed()};
    }

    uint32_t flags_of(const std::wstring& archive) {
        HX_se_file_manager m(archive.c_str());
        auto info = m.get_info();
        EXPECT_TRUE(info);
        // The fallback equals neither 0 nor 1, so an unreadable info block cannot pass for a valid
        // flag.
        return info ? info->get_flags() : 0xFFFFFFFF;
    }

    // Declared before dir, so it is set up first and destroyed after the scratch folder.
    testing_support::com_scope com;
    scratch_dir dir;
};

}  // namespace

// 200,000 bytes: four chunks at 64 KiB steps, the last 3,392 bytes long; a single file sets Flags 1.
TEST_F(se_pipeline, chunked_file_records_and_single_file_flag) {
    const std::string content = se_test::pattern_bytes(200000, 11);
    testing_support::write_file(dir / L"big.bin", content);
    const std::wstring target = dir / L"big.exe";
    ASSERT_EQ(build(dir / L"big.bin", target), std::make_pair(false, false));
    EXPECT_TRUE(HX_se_detection::is_selfextractor_exe(target.c_str()));
    EXPECT_EQ(flags_of(target), 1u);
    bool complete = false;
    const auto records = se_test::read_records(target, k_password, &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(records.size(), 4u);
    const uint32_t offsets[] = {0, 65536, 131072, 196608};
    std::string joined;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(records[i].name, L"\\big.bin");
        EXPECT_EQ(records[i].offset, offsets[i]);
        EXPECT_EQ(records[i].length, i < 3 ? 65536u : 3392u);
        // Without tags the final chunk closes the entry; a tagged file leaves that to its ea
        // record, as the next test shows.
        EXPECT_EQ(records[i].last, i == 3);
        EXPECT_FALSE(records[i].dir || records[i].ea);
        EXPECT_NE(records[i].attributes, 0u);
        joined += records[i].data;
    }
    EXPECT_EQ(joined, content);
}

// Each file's own tags travel in its ea record; the archive file gets the merge of all of them.
TEST_F(se_pipeline, tags_travel_per_file_and_merge_on_the_target) {
    CreateDirectoryW((dir / L"src").c_str(), nullptr);
    // 70000 bytes need two chunks, 65536 and 4464, so this file gives two data records before its
    // ea record.
    testing_support::write_file(dir / L"src\\a.txt", se_test::pattern_bytes(70000, 1));
    testing_support::write_file(dir / L"src\\b.txt", std::string("bee"));
    testing_support::write_file(dir / L"src\\plain.txt", std::string("no tags"));
    set_tags(dir / L"src\\a.txt", tag_block({"class=secret"}));
    set_tags(dir / L"src\\b.txt", tag_block({"owner=finance"}));
    const std::wstring target = dir / L"tagged.exe";
    ASSERT_EQ(build(dir / L"src", target), std::make_pair(false, false));
    EXPECT_EQ(flags_of(target), 0u);

    const auto records = se_test::read_records(target, k_password);
    std::vector<std::wstring> order;
    // Packs name, kind and last mark into one string, so a single comparison checks the order and
    // the marks together.
    for (const auto& r : records) order.push_back(r.name + (r.ea ? L"#ea" : L"") + (r.last ? L"#last" : L""));
    // Depth-first with the last listed entry first; a tagged file's last data record is not its last.
    const std::vector<std::wstring> expected = {
        L"\\src#last", L"\\src\\plain.txt#last", L"\\src\\b.txt", L"\\src\\b.txt#ea#last",
        L"\\src\\a.txt", L"\\src\\a.txt", L"\\src\\a.txt#ea#last"};
    EXPECT_EQ(order, expected);
    for (const auto& r : records)
        if (r.ea) {
            // Offset and attributes are 0 in an ea record, even after data that ran up to 70000.
            EXPECT_EQ(r.offset, 0u);
            EXPECT_EQ(r.attributes, 0u);
            EXPECT_EQ(r.data, r.name == L"\\src\\a.txt" ? tag_block({"class=secret"}) : tag_block({"owner=finance"}));
        }
    const std::string merged = get_tags(target);
    // Searches for each tag on its own, so the order of the tags in the merged block stays open.
    EXPECT_NE(merged.find("class=secret"), std::string::npos);
    EXPECT_NE(merged.find("owner=finance"), std::string::npos);
}

// Tags announced at the scan but gone when the file is archived: the entry still ends with its ea record.
TEST_F(se_pipeline, tags_that_vanish_still_close_the_entry) {
    const std::wstring file = dir / L"t.doc";
    testing_support::write_file(file, std::string("tagged once"));
    set_tags(file, tag_block({"class=secret"}));
    const std::wstring target = dir / L"t.exe";
    auto task = HX_se_encrypt_task::get_instance(file.c_str(), target.c_str(), k_password);
    ASSERT_TRUE(task);
    // The scan in get_instance has already seen the tags; they are removed before start lets the
    // file be read.
    set_tags(file, std::string());
    ASSERT_TRUE(task->start());
    task->wait();
    EXPECT_FALSE(task->is_stopped());
    task.reset();
    bool complete = false;
    const auto records = se_test::read_records(target, k_password, &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(records.size(), 2u);
    // The data record was written on the promise of an ea record, so it is not marked last.
    // Without the empty ea record that follows, the entry would have no end.
    EXPECT_FALSE(records[0].last);
    EXPECT_TRUE(records[1].ea && records[1].last);
    EXPECT_EQ(records[1].length, 0u);
}

TEST_F(se_pipeline, scan_rules_names_markers_and_locked_files) {
    const std::wstring src = dir / L"Reports";
    CreateDirectoryW(src.c_str(), nullptr);
    CreateDirectoryW((src + L"\\empty").c_str(), nullptr);
    // The whole name decides: a file called just ".hxkey" is left out, while "x.hxkey" with the
    // same ending is archived.
    testing_support::write_file(src + L"\\.hxkey", std::string("folder key marker"));
    testing_support::write_file(src + L"\\x.hxkey", std::string("kept"));
    testing_support::write_file(src + L"\\locked.txt", std::string("cannot be opened"));
    testing_support::write_file(src + L"\\zero", std::string());
    {
        // 4 GiB exactly (sparse): too large for the archive's 32-bit offsets, so it is left out.
        vd::unique_file huge(CreateFileW((src + L"\\huge").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        ASSERT_TRUE(huge);
        LARGE_INTEGER at{};
        at.QuadPart = 0x100000000LL;
        ASSERT_TRUE(SetFilePointerEx(huge.get(), at, nullptr, FILE_BEGIN) && SetEndOfFile(huge.get()));
    }
    // Share mode 0 makes every other attempt to open the file fail. The handle has to live until
    // the build is over.
    vd::unique_file lock(CreateFileW((src + L"\\locked.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(lock);
    const std::wstring target = dir / L"r.exe";
    // The source is given with a trailing backslash, and the names must still start with \Reports.
    // Files left out by the scan do not make the build stopped or failed.
    ASSERT_EQ(build(src + L"\\", target), std::make_pair(false, false));
    lock.reset();
    std::vector<std::wstring> names;
    for (const auto& r : se_test::read_records(target, k_password)) names.push_back(r.name);
    std::sort(names.begin(), names.end());
    const std::vector<std::wstring> expected = {L"\\Reports", L"\\Reports\\empty", L"\\Reports\\x.hxkey",
                                                L"\\Reports\\zero"};
    EXPECT_EQ(names, expected);
    DeleteFileW((src + L"\\huge").c_str());
}

// Records are compressed and encrypted on several threads: the archive must still hold exactly what one
// thread appending record after record in the order of the scan writes.
TEST_F(se_pipeline, records_are_those_of_a_one_thread_build_in_scan_order) {
    const std::wstring src = dir / L"many";
    CreateDirectoryW(src.c_str(), nullptr);
    CreateDirectoryW((src + L"\\sub").c_str(), nullptr);
    // Multiples of 3 go to the subfolder, 24 files against 46 in the main one. The sizes jump
    // about below 9000 bytes, with an empty file at i = 0 and 244 bytes at i = 4, so the work per
    // record is uneven.
    for (int i = 0; i < 70; ++i)
        testing_support::write_file(src + (i % 3 ? L"\\f" : L"\\sub\\g") + std::to_wstring(i),
                                    se_test::pattern_bytes(i * 2311 % 9000, i));
    // Five chunks, four of 65536 bytes and one of 37856, so one file's records must also stay in
    // sequence.
    testing_support::write_file(src + L"\\sub\\big", se_test::pattern_bytes(300000, 5));
    set_tags(src + L"\\f1", tag_block({"class=secret"}));
    const std::wstring target = dir / L"many.exe";
    ASSERT_EQ(build(src, target), std::make_pair(false, false));

    // The same entries, walked by a scan of their own and appended one record at a time.
    std::vector<se_test::entry> entries;
    {
        QOR_dlp dlp;
        HX_se_file_scan scan(src.c_str(), dlp);
        HX_se_file_scan::file_info e;
        while (scan.next(e, dlp)) {
            se_test::entry x;
            x.name = scan.relative_name(e.get_path()).get_string();
            x.dir = e.is_dir();
            x.attributes = e.get_attributes();
            if (!x.dir) x.data = testing_support::read_file(e.get_path().get_string());
            // Tags are read when the scan reported some, so untagged files get no ea record in the
            // reference either.
            if (e.get_tag_length()) x.tags = get_tags(e.get_path().get_string());
            entries.push_back(std::move(x));
        }
    }
    // 70 small files, the big one and the two folders.
    ASSERT_EQ(entries.size(), 73u);
    HX_se_file_manager built(target.c_str());
    auto info = built.get_info();
    ASSERT_TRUE(info);
    // The key depends on the salt, so the cipher is made from the info block of the built archive.
    // A fresh salt would give other bytes for the same records.
    auto cipher = info->create_cipher(k_password, HX_se_cipher::mode_encrypt);
    ASSERT_TRUE(cipher);
    const std::wstring reference = dir / L"reference.bin";
    {
        // The inner scope ends the manager's life before reference.bin is read back for the
        // comparison.
        HX_se_file_manager one(reference.c_str());
        for (const auto& e : entries) se_test::append_entry(one, e, *cipher);
    }
    const std::string archive = testing_support::read_file(target);
    const uint32_t start = info->get_data_start_file_offset(), end = info->get_data_end_file_offset();
    ASSERT_LE(end, archive.size());
    // Compares the data area alone. The stub, the info block and the trailer lie outside it, and
    // the reference file has none of them.
    EXPECT_TRUE(archive.compare(start, end - start, testing_support::read_file(reference)) == 0);
}

TEST_F(se_pipeline, empty_folder_is_one_folder_record) {
    CreateDirectoryW((dir / L"nothing").c_str(), nullptr);
    const std::wstring target = dir / L"n.exe";
    auto task = HX_se_encrypt_task::get_instance((dir / L"nothing").c_str(), target.c_str(), k_password);
    ASSERT_TRUE(task);
    ASSERT_TRUE(task->start());
    task->wait();
    EXPECT_FALSE(task->is_stopped());
    EXPECT_EQ(task->get_progress(), 0);  // nothing to count against a total of 1
    task.reset();
    const auto records = se_test::read_records(target, k_password);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].dir && records[0].last);
    EXPECT_EQ(records[0].name, L"\\nothing");
    // Flags 1 stands for a single file, not for a single record: one folder record gives 0.
    EXPECT_EQ(flags_of(target), 0u);
}

// Builds `source` into `target` with `locked` opened without sharing between the scan and the start: the
// build stops as failed, and the target is no self-extractor.
static void expect_failed_with_locked(const std::wstring& source, const std::wstring& locked, const std::wstring& target) {
    auto task = HX_se_encrypt_task::get_instance(source.c_str(), target.c_str(), k_password);
    ASSERT_TRUE(task);
    vd::unique_file lock(CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(lock);
    ASSERT_TRUE(task->start());
    task->wait();
    EXPECT_TRUE(task->is_stopped());
    EXPECT_TRUE(task->is_failed());
    task.reset();
    EXPECT_FALSE(HX_se_detection::is_selfextractor(target.c_str()));
}

// Readable at the scan, locked before the encryptor opens it: the build fails, the target is no archive.
TEST_F(se_pipeline, file_unreadable_after_the_scan_fails_the_build) {
    const std::wstring file = dir / L"f.txt";
    testing_support::write_file(file, std::string("content"));
    const std::wstring target = dir / L"f.exe";
    expect_failed_with_locked(file, file, target);
}

// The same in a folder of many files, whose files are opened ahead of the archiving: the locked one, in
// the middle of the order, still fails the build.
TEST_F(se_pipeline, file_unreadable_after_the_scan_fails_a_folder_build) {
    CreateDirectoryW((dir / L"src").c_str(), nullptr);
    for (int i = 0; i < 40; ++i)
        testing_support::write_file(dir / (L"src\\f" + std::to_wstring(i)), se_test::pattern_bytes(1000 + 5000 * i, i));
    const std::wstring target = dir / L"m.exe";
    expect_failed_with_locked(dir / L"src", dir / L"src\\f20", target);
    // Unlocked, the same folder builds, every file whole.
    EXPECT_EQ(build(dir / L"src", target), std::make_pair(false, false));
    bool complete = false;
    const auto records = se_test::read_records(target, k_password, &complete);
    EXPECT_TRUE(complete);
    uint64_t bytes = 0;
    for (const auto& r : records) bytes += r.length;
    uint64_t expected = 0;
    for (int i = 0; i < 40; ++i) expected += 1000 + 5000 * static_cast<uint64_t>(i);
    EXPECT_EQ(bytes, expected);
    // The files read in several chunks are closed by helpers: none is still open once the build ended.
    for (int i = 0; i < 40; ++i) {
        const std::wstring file = dir / (L"src\\f" + std::to_wstring(i));
        vd::unique_file alone(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(alone) << "still open: f" << i;
    }
}

TEST_F(se_pipeline, cancelled_build_is_stopped_not_failed) {
    CreateDirectoryW((dir / L"src").c_str(), nullptr);
    for (int i = 0; i < 3; ++i)
        testing_support::write_file(dir / (L"src\\f" + std::to_wstring(i)), se_test::pattern_bytes(100000, i));
    const std::wstring target = dir / L"c.exe";
    // Cancelled before start, so the result is certain: stopped, not failed, and no archive magic
    // on the target.
    EXPECT_EQ(build(dir / L"src", target, true), std::make_pair(true, false));
    EXPECT_FALSE(HX_se_detection::is_selfextractor(target.c_str()));

    // Cancelled while it runs: it stops at a chunk boundary or finishes; it never fails.
    auto task = HX_se_encrypt_task::get_instance((dir / L"src").c_str(), target.c_str(), k_password);
    ASSERT_TRUE(task);
    ASSERT_TRUE(task->start());
    task->cancel();
    task->wait();
    EXPECT_TRUE(task->is_stopped());
    EXPECT_FALSE(task->is_failed());
    VD_string current;
    // The name is not checked, since it depends on how far the build came; for the same reason
    // progress is held to its range alone.
    task->get_current_name(current);
    EXPECT_GE(task->get_progress(), 0);
    EXPECT_LE(task->get_progress(), 100);
}

TEST_F(se_pipeline, progress_reaches_all_bytes) {
    CreateDirectoryW((dir / L"src").c_str(), nullptr);
    testing_support::write_file(dir / L"src\\a", se_test::pattern_bytes(150000, 3));
    testing_support::write_file(dir / L"src\\b", se_test::pattern_bytes(50000, 4));
    auto task = HX_se_encrypt_task::get_instance((dir / L"src").c_str(), (dir / L"p.exe").c_str(), k_password);
    ASSERT_TRUE(task);
    // Before start nothing has been counted, although the scan already knows the 200000 bytes in
    // total.
    EXPECT_EQ(task->get_progress(), 0);
    ASSERT_TRUE(task->start());
    task->wait();
    EXPECT_EQ(task->get_progress(), 100);
    VD_string current;
    task->get_current_name(current);
    // The last listed entry is taken first, so b is archived before a, and a remains as the
    // current name. The six characters compared are \src\a at the end of a longer path.
    EXPECT_EQ(std::wstring(current.get_string()).substr(current.length() - 6), L"\\src\\a");
}

namespace {

// Starts a program of the Linux side in `folder` (Wine runs a Unix binary as a process of its own):
// symbolic links are made and removed there, which Win32 under Wine cannot do. Wine gives no handle to
// wait on for such a process, so the caller waits for the outcome on disk.
bool start_unix(const std::wstring& program, std::wstring command_line, const std::wstring& folder) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                        &startup, &process))
        return false;
    if (process.hThread) CloseHandle(process.hThread);
    if (process.hProcess) CloseHandle(process.hProcess);
    return true;
}

bool is_link(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Whether every path is a link (or, with `present` false, none is) within ten seconds.
bool links_become(const std::vector<std::wstring>& paths, bool present) {
    for (int waited = 0; waited < 200; ++waited) {
        if (std::all_of(paths.begin(), paths.end(), [&](const std::wstring& p) { return is_link(p) == present; }))
            return true;
        Sleep(50);
    }
    return false;
}

}  // namespace

// Links that lead back into the tree ("self" to its own folder, "back" from a subfolder to its parent) and
// one that leads out of it ("up"): the build ends, and every file is in the archive once, under its own
// name. Before, the walk followed each link as a folder and never ended.
TEST_F(se_pipeline, links_looping_back_into_the_tree_are_walked_once) {
    const std::wstring tree = dir / L"tree", src = tree + L"\\src";
    CreateDirectoryW(tree.c_str(), nullptr);
    CreateDirectoryW(src.c_str(), nullptr);
    CreateDirectoryW((src + L"\\sub").c_str(), nullptr);
    testing_support::write_file(src + L"\\a.txt", std::string("first file"));
    testing_support::write_file(src + L"\\sub\\b.txt", std::string("second file"));
    const std::wstring ln = L"Z:\\bin\\ln", rm = L"Z:\\bin\\rm";
    const std::vector<std::wstring> links = {src + L"\\self", src + L"\\up", src + L"\\sub\\back"};
    ASSERT_TRUE(start_unix(ln, L"ln -s . self", src));
    ASSERT_TRUE(start_unix(ln, L"ln -s .. up", src));
    ASSERT_TRUE(start_unix(ln, L"ln -s .. back", src + L"\\sub"));
    ASSERT_TRUE(links_become(links, true));

    const std::wstring target = dir / L"loops.exe";
    auto task = HX_se_encrypt_task::get_instance(src.c_str(), target.c_str(), k_password);
    ASSERT_TRUE(task);
    ASSERT_TRUE(task->start());
    for (int waited = 0; !task->is_finished() && waited < 600; ++waited) Sleep(100);
    const bool ended = task->is_finished();
    if (!ended) task->cancel();
    task->wait();
    EXPECT_TRUE(ended) << "the build over a tree with loops did not end within 60 s";
    EXPECT_FALSE(task->is_stopped());
    task.reset();

    std::vector<std::wstring> files, all;
    for (const auto& r : se_test::read_records(target, k_password)) {
        all.push_back(r.name);
        if (!r.dir) files.push_back(r.name);
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::wstring>{L"\\src\\a.txt", L"\\src\\sub\\b.txt"}));
    std::sort(all.begin(), all.end());
    EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end()) << "a name is in the archive twice";
    for (const auto& name : all) EXPECT_EQ(name.find(L"\\self"), std::wstring::npos) << testing_support::narrow(name);

    // The links go before the scratch folder is removed, which would follow them.
    start_unix(rm, L"rm -f self up", src);
    start_unix(rm, L"rm -f back", src + L"\\sub");
    EXPECT_TRUE(links_become(links, false));
}
