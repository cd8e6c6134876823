// create_selfextractor through COM and qorlex sfx, on the protected volume; every executable is run
// with its password and must give back the source tree byte for byte.
#include "hx_identifiers.h"
#include "hx_se_file_manager.h"
#include "se_fixture.h"
#include "tag_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using testing_support::scratch_dir;

namespace {

constexpr const wchar_t* k_password = L"c\u00f6m password";
// The same password as k_password, in UTF-8 and with the line feed that ends the line on standard
// input. The two must be changed together. The escape \xb6 ends before "m" because that is not a
// hex digit; a following letter from a to f would be taken into it.
const std::string k_password_line = "c\xc3\xb6m password\n";

class se_com : public ::testing::Test {
protected:
    // Where the scratch folders go: the protected volume, where the driver works.
    virtual std::wstring root() const { return testing_support::volume_drive(); }

    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running. The check also applies to
        // se_com_off_volume, which inherits this SetUp.
        ASSERT_FALSE(testing_support::volume_drive().empty()) << "the protected volume is not mounted";
        // root() is virtual and works here because SetUp runs after construction; called from the
        // constructor it would not reach the derived fixture's version.
        dir_ = std::make_unique<scratch_dir>(root());
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_HxAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_HX_automation_ex5_i,
                                         automation_.put_void()));
        in_ = *dir_ / L"in";
        // Not created below, unlike the other two: the self-extractor has to make its own target
        // folder.
        out_ = *dir_ / L"out";
        dest_ = *dir_ / L"dest";
        CreateDirectoryW(in_.c_str(), nullptr);
        CreateDirectoryW(dest_.c_str(), nullptr);
    }

    HRESULT create(const std::wstring& source, const wchar_t* password, std::wstring* name) {
        BSTR out = nullptr;
        const HRESULT hr = automation_->create_selfextractor(source.c_str(), dest_.c_str(), password, &out);
        vd::unique_bstr owned(out);
        // Written on failure too, so a caller that starts with "untouched" can see that a failed
        // build returned no name. Passing null means that the name is not wanted.
        if (name) *name = owned ? owned.get() : L"";
        return hr;
    }

    // These two bodies are members so that a test of each fixture can run them, with the same
    // checks on the protected volume and off it.
    void tags_travel_through_the_self_extractor();
    void archive_built_inside_its_source_leaves_itself_out();

    uint32_t flags_of(const std::wstring& archive) {
        HX_se_file_manager m(archive.c_str());
        auto info = m.get_info();
        EXPECT_TRUE(info);
        // The fallback differs from the values 0 and 1 that the tests expect, so an unreadable
        // archive cannot pass as one with the right flags.
        return info ? info->get_flags() : 0xFFFFFFFF;
    }

    // Builds from in\<source>, runs the executable, and compares what it extracted with in\.
    void round_trip(const std::wstring& source, uint32_t flags) {
        std::wstring name;
        ASSERT_HR(create(in_ + L"\\" + source, k_password, &name), S_OK);
        const std::wstring exe = dest_ + L"\\" + name;
        ASSERT_TRUE(testing_support::file_exists(exe)) << testing_support::narrow(exe);
        EXPECT_EQ(flags_of(exe), flags);
        const auto r = se_test::run_program(exe, L"--password-stdin --quiet --to \"" + out_ + L"\"", k_password_line);
        EXPECT_EQ(r.exit_code, 0u) << r.err;
        auto expected = se_test::snapshot(in_);
        // The builder leaves out files named exactly .hxkey, so they are taken out of the
        // expectation. The backslash in the suffix matters: "a\.hxkey" is removed while
        // "a\x.hxkey" must still arrive.
        std::erase_if(expected, [](const auto& item) { return item.first.ends_with(L"\\.hxkey"); });
        EXPECT_EQ(se_test::snapshot(out_), expected);
    }

    // Declared before automation_ so that it is destroyed after it: the interface has to be
    // released while COM is still initialised on this thread.
    testing_support::com_scope com_;
    std::unique_ptr<scratch_dir> dir_;
    vd::com_ptr<HX_automation_ex5_i> automation_;
    std::wstring in_, out_, dest_;
};

}  // namespace

TEST_F(se_com, single_file) {
    testing_support::write_file(in_ + L"\\report.txt", se_test::pattern_bytes(200000, 1));
    round_trip(L"report.txt", 1);
}

TEST_F(se_com, folder_holding_one_file) {
    CreateDirectoryW((in_ + L"\\one").c_str(), nullptr);
    testing_support::write_file(in_ + L"\\one\\only.txt", std::string("only"));
    // Flag 0 although there is just one file inside: the 1 in single_file belongs to a source that
    // is itself a file, not to the number of files.
    round_trip(L"one", 0);
}

TEST_F(se_com, empty_folder) {
    CreateDirectoryW((in_ + L"\\empty").c_str(), nullptr);
    round_trip(L"empty", 0);
}

TEST_F(se_com, tree_with_nested_folders_empty_files_and_markers) {
    const std::wstring t = in_ + L"\\tree";
    // Parents come before their children because CreateDirectoryW makes one level at a time.
    for (const wchar_t* d : {L"", L"\\a", L"\\a\\b", L"\\a\\b\\c", L"\\empty dir", L"\\\u00fcber \u65e5\u672c"})
        CreateDirectoryW((t + d).c_str(), nullptr);
    testing_support::write_file(t + L"\\zero.bin", std::string());
    // 131073 is 2 * 65536 + 1, so the content runs one byte past a 64 KiB boundary.
    testing_support::write_file(t + L"\\a\\b\\c\\deep.bin", se_test::pattern_bytes(131073, 2));
    testing_support::write_file(t + L"\\\u00fcber \u65e5\u672c\\\u00e9t\u00e9.txt", std::string("non-ASCII"));
    testing_support::write_file(t + L"\\a\\.hxkey", std::string("folder key marker: left out"));
    testing_support::write_file(t + L"\\a\\x.hxkey", std::string("kept"));
    testing_support::write_file(t + L"\\a\\hidden.txt", std::string("hidden"));
    SetFileAttributesW((t + L"\\a\\hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
    round_trip(L"tree", 0);
}

TEST_F(se_com, missing_source_or_destination_and_unique_names) {
    std::wstring name = L"untouched";
    // 3 is a positive HRESULT, which SUCCEEDED would accept, so the exact value is compared. The
    // name must come back empty as well.
    EXPECT_EQ(create(in_ + L"\\missing", k_password, &name), 3);
    EXPECT_EQ(name, L"");
    BSTR out = nullptr;
    // Called directly because create() passes dest_ itself as the destination.
    EXPECT_EQ(automation_->create_selfextractor(in_.c_str(), (dest_ + L"\\missing").c_str(), k_password, &out), 3);
    EXPECT_EQ(out, nullptr);

    testing_support::write_file(in_ + L"\\f.txt", std::string("f"));
    // Occupies the name the build would choose first for f.txt. The builder has to pick another
    // one and leave this content alone.
    testing_support::write_file(dest_ + L"\\f.exe", std::string("someone else's file"));
    ASSERT_HR(create(in_ + L"\\f.txt", k_password, &name), S_OK);
    EXPECT_NE(name, L"f.exe");
    EXPECT_TRUE(testing_support::file_exists(dest_ + L"\\" + name));
    EXPECT_EQ(testing_support::read_file(dest_ + L"\\f.exe"), "someone else's file");
}

// Files readable at the scan and locked once the encryption is under way (while a large file keeps it
// busy): E_FAIL, and no target is left.
TEST_F(se_com, failed_build_leaves_no_target) {
    const std::wstring src = in_ + L"\\src";
    CreateDirectoryW(src.c_str(), nullptr);
    testing_support::write_file(src + L"\\a_locked", std::string("a"));
    // 24u << 20 is 24 MiB, enough to keep the encryption going while the other thread takes its
    // locks. By name the two small files lie on either side of it.
    testing_support::write_file(src + L"\\m_big", se_test::pattern_bytes(24u << 20, 3));
    testing_support::write_file(src + L"\\z_locked", std::string("z"));
    const std::wstring target = dest_ + L"\\src.exe";
    std::atomic<bool> done{false};
    std::vector<vd::unique_file> locks;
    std::thread locker([&] {
        // The records have started once the target outgrows the stub.
        const uint64_t stub = testing_support::read_file(se_test::installed_stub()).size();
        WIN32_FILE_ATTRIBUTE_DATA a{};
        // The loop also ends when `done` is set, so a build that fails early or never creates the
        // target does not keep the thread waiting.
        while (!done && !(GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &a) &&
                          ((uint64_t(a.nFileSizeHigh) << 32) | a.nFileSizeLow) > stub + 65536))
            Sleep(1);
        for (const wchar_t* n : {L"\\a_locked", L"\\z_locked"})
            for (int i = 0; i < 5000 && !done; ++i) {
                // Share mode 0 fails while anyone else has the file open, hence the retries; once
                // it succeeds, nobody else can open the file until the handle is closed.
                vd::unique_file f(CreateFileW((src + n).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
                if (f) {
                    // Kept until the end of the test, so the files stay locked for the rest of the
                    // build. The vector is touched by this thread alone until join() has returned.
                    locks.push_back(std::move(f));
                    break;
                }
                Sleep(1);
            }
    });
    std::wstring name;
    const HRESULT hr = create(src, k_password, &name);
    // Must come before join(), or a locker still polling would not learn that the build is over.
    done = true;
    locker.join();
    // Shows that the test really set up its condition: with fewer than two locks the result below
    // would say little about locked files.
    EXPECT_EQ(locks.size(), 2u);
    EXPECT_HR(hr, E_FAIL);
    EXPECT_EQ(name, L"");
    EXPECT_TRUE(se_test::snapshot(dest_).empty());
}

// The target's name is free when the call starts and taken by another program while the source is
// scanned: that file stays as it was, and the archive goes to the next free name, which the answer gives.
TEST_F(se_com, a_name_taken_during_the_build_is_left_alone) {
    const std::wstring src = in_ + L"\\src";
    CreateDirectoryW(src.c_str(), nullptr);
    for (int i = 0; i < 1500; ++i) testing_support::write_file(src + L"\\f" + std::to_wstring(i), std::string("x"));
    const std::string theirs = "another program's file";
    bool put = false;
    std::thread other([&] {
        Sleep(50);
        vd::unique_file f(CreateFileW((dest_ + L"\\src.exe").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0,
                                      nullptr));
        DWORD written = 0;
        put = f && WriteFile(f.get(), theirs.data(), static_cast<DWORD>(theirs.size()), &written, nullptr);
    });
    std::wstring name;
    const HRESULT hr = create(src, k_password, &name);
    other.join();
    ASSERT_TRUE(put) << "the other program came after the build had taken the name";
    ASSERT_HR(hr, S_OK);
    EXPECT_TRUE(testing_support::read_file(dest_ + L"\\src.exe") == theirs) << "written over";
    EXPECT_EQ(name, L"src (1).exe");
    EXPECT_EQ(flags_of(dest_ + L"\\" + name), 0u);
}

// A device is no file, whatever folder or extension its name has: no answer of success, nothing written.
TEST_F(se_com, device_names_are_not_sources) {
    for (const std::wstring& device : {in_ + L"\\NUL", in_ + L"\\aux.txt", in_ + L"\\nul.tar.gz", std::wstring(L"COM1"),
                                       std::wstring(L"C:\\windows\\lpt1.log")}) {
        std::wstring name = L"unset";
        const HRESULT hr = create(device, k_password, &name);
        EXPECT_TRUE(hr == E_FAIL || hr == 3) << testing_support::narrow(device) << ": " << hr;
        EXPECT_EQ(name, L"") << testing_support::narrow(device);
    }
    EXPECT_TRUE(se_test::snapshot(dest_).empty());
}

TEST_F(se_com, qorlex_sfx_with_password_from_stdin) {
    CreateDirectoryW((in_ + L"\\docs").c_str(), nullptr);
    testing_support::write_file(in_ + L"\\docs\\a.txt", std::string("alpha"));
    const std::wstring qorlex = testing_support::install_dir() + L"\\qorlex.exe";
    const auto r = se_test::run_program(qorlex, L"sfx \"" + in_ + L"\\docs\" \"" + dest_ + L"\" --password-stdin",
                                        k_password_line);
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_NE(r.out.find("result: 0x00000000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("file: docs.exe"), std::string::npos) << r.out;
    const auto x = se_test::run_program(dest_ + L"\\docs.exe", L"--password-stdin --quiet --to \"" + out_ + L"\"",
                                        k_password_line);
    EXPECT_EQ(x.exit_code, 0u) << x.err;
    EXPECT_EQ(testing_support::read_file(out_ + L"\\docs\\a.txt"), "alpha");
    // The same executable gave exit code 0 with the right password just before; a wrong one has to
    // be told apart by 2.
    EXPECT_EQ(se_test::run_program(dest_ + L"\\docs.exe", L"--password-stdin --to \"" + out_ + L"\"", "wrong\n")
                  .exit_code, 2u);
}

// The same action on C:, where no driver works: the marker the driver would strip stays out of the name.
class se_com_off_volume : public se_com {
protected:
    std::wstring root() const override { return L""; }
};

namespace {

// Names in a folder that end in one of the driver's view markers.
std::vector<std::wstring> marked_names(const std::wstring& folder) {
    std::vector<std::wstring> out;
    // The eight characters U+ECF0 to U+ECF7 count as markers, and only at the end of a name. The
    // check for an empty name has to come first, since back() needs at least one character.
    for (const auto& [name, item] : se_test::snapshot(folder))
        if (!name.empty() && name.back() >= 0xECF0 && name.back() <= 0xECF7) out.push_back(name);
    return out;
}

}  // namespace

// The answer names the file on disk, and a second build into the same folder gets a name of its own.
TEST_F(se_com_off_volume, reported_file_is_on_disk_and_not_replaced) {
    testing_support::write_file(in_ + L"\\f.txt", std::string("first"));
    std::wstring first, second;
    ASSERT_HR(create(in_ + L"\\f.txt", k_password, &first), S_OK);
    EXPECT_EQ(first, L"f.exe");
    ASSERT_TRUE(testing_support::file_exists(dest_ + L"\\" + first));
    // The content changes between the builds, so each executable can be told by what it extracts;
    // had the second build replaced the first, "first" would be gone.
    testing_support::write_file(in_ + L"\\f.txt", std::string("second"));
    ASSERT_HR(create(in_ + L"\\f.txt", k_password, &second), S_OK);
    EXPECT_NE(second, first);
    EXPECT_TRUE(marked_names(dest_).empty());
    // Both pairs come out as std::pair<std::wstring, const char*>, since the literals decay to
    // pointers; the list needs one common type although the texts differ in length.
    for (const auto& [name, text] : {std::pair{first, "first"}, std::pair{second, "second"}}) {
        SCOPED_TRACE(testing_support::narrow(name));
        // Clears what the round before extracted, so that an f.txt left from it cannot stand in
        // for the one expected now.
        testing_support::remove_tree(out_);
        const auto r = se_test::run_program(dest_ + L"\\" + name, L"--password-stdin --quiet --to \"" + out_ + L"\"",
                                            k_password_line);
        EXPECT_EQ(r.exit_code, 0u) << r.err;
        EXPECT_EQ(testing_support::read_file(out_ + L"\\f.txt"), text);
    }
}

TEST_F(se_com, reported_file_is_on_disk_in_the_plain_view) {
    testing_support::write_file(in_ + L"\\f.txt", std::string("first"));
    std::wstring first, second;
    ASSERT_HR(create(in_ + L"\\f.txt", k_password, &first), S_OK);
    ASSERT_HR(create(in_ + L"\\f.txt", k_password, &second), S_OK);
    EXPECT_EQ(first, L"f.exe");
    EXPECT_NE(second, first);
    EXPECT_TRUE(testing_support::file_exists(dest_ + L"\\" + first));
    EXPECT_TRUE(testing_support::file_exists(dest_ + L"\\" + second));
    EXPECT_TRUE(marked_names(dest_).empty());
}

// An empty password would open the archive for anyone: refused, nothing written.
TEST_F(se_com_off_volume, empty_password_is_refused) {
    testing_support::write_file(in_ + L"\\f.txt", std::string("f"));
    std::wstring name = L"untouched";
    EXPECT_HR(create(in_ + L"\\f.txt", L"", &name), E_FAIL);
    EXPECT_EQ(name, L"");
    EXPECT_TRUE(se_test::snapshot(dest_).empty());
}

// Built into a folder inside its own source: the archive holds the source as it was, not itself.
void se_com::archive_built_inside_its_source_leaves_itself_out() {
    const std::wstring src = in_ + L"\\src";
    CreateDirectoryW(src.c_str(), nullptr);
    testing_support::write_file(src + L"\\a.txt", se_test::pattern_bytes(300000, 4));
    CreateDirectoryW((src + L"\\sub").c_str(), nullptr);
    testing_support::write_file(src + L"\\sub\\b.txt", std::string("b"));
    // Taken before the build, so it does not contain src.exe. If the archive had picked itself up,
    // the extracted folder would have one entry more than this.
    const auto before = se_test::snapshot(src);
    BSTR out = nullptr;
    // Source and destination are the same folder, so the target is created inside the tree that is
    // being read.
    ASSERT_HR(automation_->create_selfextractor(src.c_str(), src.c_str(), k_password, &out), S_OK);
    vd::unique_bstr name(out);
    ASSERT_TRUE(name);
    EXPECT_EQ(std::wstring(name.get()), L"src.exe");
    const auto r = se_test::run_program(src + L"\\src.exe", L"--password-stdin --quiet --to \"" + out_ + L"\"",
                                        k_password_line);
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(se_test::snapshot(out_ + L"\\src"), before);
}

TEST_F(se_com, archive_built_inside_its_source_leaves_itself_out) { archive_built_inside_its_source_leaves_itself_out(); }
TEST_F(se_com_off_volume, archive_built_inside_its_source_leaves_itself_out) {
    archive_built_inside_its_source_leaves_itself_out();
}

using testing_support::get_tags;
using testing_support::set_tags;
using testing_support::tag_block;

// Tagged files into a self-extractor: the executable carries the union of their tags, and each file the
// stub extracts carries its own again.
void se_com::tags_travel_through_the_self_extractor() {
    const std::wstring src = in_ + L"\\tagged";
    CreateDirectoryW(src.c_str(), nullptr);
    testing_support::write_file(src + L"\\a.doc", se_test::pattern_bytes(150000, 5));
    testing_support::write_file(src + L"\\b.doc", std::string("b"));
    testing_support::write_file(src + L"\\plain.doc", std::string("no tags"));
    const std::string a = tag_block({"class=secret"}), b = tag_block({"owner=finance"});
    set_tags(src + L"\\a.doc", a);
    set_tags(src + L"\\b.doc", b);
    std::wstring name;
    ASSERT_HR(create(src, k_password, &name), S_OK);
    const std::string on_exe = get_tags(dest_ + L"\\" + name);
    EXPECT_EQ(on_exe.size(), a.size() + b.size() - 4) << "the union of both";
    EXPECT_NE(on_exe.find("class=secret"), std::string::npos);
    EXPECT_NE(on_exe.find("owner=finance"), std::string::npos);
    const auto r = se_test::run_program(dest_ + L"\\" + name, L"--password-stdin --quiet --to \"" + out_ + L"\"",
                                        k_password_line);
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(get_tags(out_ + L"\\tagged\\a.doc"), a);
    EXPECT_EQ(get_tags(out_ + L"\\tagged\\b.doc"), b);
    EXPECT_EQ(get_tags(out_ + L"\\tagged\\plain.doc"), "");
    EXPECT_EQ(get_tags(dest_ + L"\\" + name), on_exe) << "asked again";
}

TEST_F(se_com, tags_travel_through_the_self_extractor) { tags_travel_through_the_self_extractor(); }
TEST_F(se_com_off_volume, tags_travel_through_the_self_extractor) { tags_travel_through_the_self_extractor(); }
