// Archives written with the file manager and extracted by running the extractor stub, as the person who
// receives one would.
#include "product_state.h"
#include "qor_dlp.h"
#include "se_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

using testing_support::scratch_dir;
using testing_support::narrow;

namespace {

constexpr const wchar_t* k_password = L"p\u00e4ss w\u00f6rd";
// The same password as UTF-8 bytes with the line end the stub reads up to; U+00E4 becomes C3 A4. A
// hex escape takes in all hex digits behind it, so a letter from a to f must not directly follow
// one here.
const std::string k_password_utf8 = "p\xc3\xa4ss w\xc3\xb6rd\n";

// A folder stands before what it holds, as the stub demands. The sizes sit around the record
// limit: 65536 bytes fill one record, 65537 need a second one of a single byte, and 200000 take
// four. readonly.txt must stay last, because the damage test counts back from the end of the
// archive to hit it.
std::vector<se_test::entry> sample_tree() {
    return {
        {L"\\src", true, "", FILE_ATTRIBUTE_DIRECTORY, ""},
        {L"\\src\\empty.txt", false, "", 0, ""},
        {L"\\src\\exactly64k.bin", false, se_test::pattern_bytes(65536, 1), FILE_ATTRIBUTE_ARCHIVE, ""},
        {L"\\src\\one_more.bin", false, se_test::pattern_bytes(65537, 2), FILE_ATTRIBUTE_ARCHIVE, ""},
        {L"\\src\\empty folder", true, "", FILE_ATTRIBUTE_DIRECTORY, ""},
        {L"\\src\\sub", true, "", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN, ""},
        {L"\\src\\sub\\\u00e9t\u00e9 \u65e5\u672c.txt", false, "non-ASCII name", FILE_ATTRIBUTE_ARCHIVE, ""},
        {L"\\src\\sub\\hidden.txt", false, "h", FILE_ATTRIBUTE_HIDDEN, ""},
        {L"\\src\\sub\\readonly.txt", false, se_test::pattern_bytes(200000, 3), FILE_ATTRIBUTE_READONLY, ""},
    };
}

// What the tree of entries should look like below the destination.
std::vector<std::pair<std::wstring, se_test::tree_item>> expected_tree(const std::vector<se_test::entry>& entries) {
    // Only the read-only and hidden bits are expected, as snapshot drops the archive bit. It does
    // keep the system bit, so a file wrongly marked as system would show up as a difference.
    std::vector<std::pair<std::wstring, se_test::tree_item>> out;
    for (const auto& e : entries)
        out.push_back({e.name, {e.dir, e.data, e.attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)}});
    // The same order as in snapshot, so that == compares item by item.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// The last argument replaces --quiet rather than adding to it: an empty string lets the stub print
// its progress, and --list turns the run into a listing.
se_test::run_result extract(const std::wstring& archive, const std::wstring& to, const std::string& input,
                            const std::wstring& more = L"--quiet") {
    return se_test::run_program(archive, L"--password-stdin --to \"" + to + L"\" " + more, input);
}

}  // namespace

TEST(se_stub, extracts_a_tree_byte_for_byte) {
    scratch_dir dir;
    const auto entries = sample_tree();
    const std::wstring archive = dir / L"tree.exe";
    ASSERT_TRUE(se_test::write_archive(archive, se_test::installed_stub(), entries, k_password));
    const std::wstring out = dir / L"out";
    // Run without --quiet, because the progress text is checked below.
    const auto r = extract(archive, out, k_password_utf8, L"");
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_NE(r.out.find("100%"), std::string::npos) << r.out;
    // Equality of the whole lists also fails on a file too many, not just on one missing or
    // changed.
    EXPECT_EQ(se_test::snapshot(out), expected_tree(entries));
}

TEST(se_stub, lists_entries_without_writing) {
    scratch_dir dir;
    const std::wstring archive = dir / L"tree.exe";
    ASSERT_TRUE(se_test::write_archive(archive, se_test::installed_stub(), sample_tree(), k_password));
    // A destination is passed although nothing should be written, so that the check for the
    // missing folder below means something.
    const auto r = extract(archive, dir / L"out", k_password_utf8, L"--list");
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    // The size is that of the whole file, 65537, though it is stored as two records of 65536 and 1
    // bytes.
    EXPECT_NE(r.out.find("65537  \\src\\one_more.bin"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("<folder>            0  \\src\\empty folder"), std::string::npos) << r.out;
    EXPECT_FALSE(testing_support::file_exists(dir / L"out"));
}

TEST(se_stub, wrong_password_and_damage_are_told_apart) {
    scratch_dir dir;
    const std::wstring archive = dir / L"tree.exe";
    ASSERT_TRUE(se_test::write_archive(archive, se_test::installed_stub(), sample_tree(), k_password));
    const std::wstring out = dir / L"out";

    auto r = extract(archive, out, "not it\n");
    // Status 2 stands for a wrong password, 3 for damage.
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_NE(r.err.find("Wrong password"), std::string::npos) << r.err;
    // Also holds when the folder was never created, since a missing root gives an empty snapshot.
    EXPECT_TRUE(se_test::snapshot(out).empty());

    // Cut in the middle of the last file's records: the archive's end is gone.
    std::string bytes = testing_support::read_file(archive);
    const std::wstring cut = dir / L"cut.exe";
    // Of the 3000 bytes removed, 104 are the closing part and the other 2896 come out of the
    // records. The result must be status 3 although the password is right.
    testing_support::write_file(cut, bytes.substr(0, bytes.size() - 3000));
    r = extract(cut, out, k_password_utf8);
    EXPECT_EQ(r.exit_code, 3u);
    EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;

    // A record broken inside the data: what came before stays, the broken file is not left behind.
    const std::wstring broken = dir / L"broken.exe";
    // Counted from the info block backwards, 20000 bytes into the records of readonly.txt. The
    // closing part stays intact, so the stub accepts the password and meets the damage only while
    // extracting.
    bytes[bytes.size() - 104 - 20000] ^= 0x5A;
    testing_support::write_file(broken, bytes);
    r = extract(broken, out, k_password_utf8);
    EXPECT_EQ(r.exit_code, 3u) << r.err;
    EXPECT_FALSE(testing_support::file_exists(out + L"\\src\\sub\\readonly.txt"));
    for (const auto& [name, item] : se_test::snapshot(out))
        EXPECT_EQ(name.find(L".~qsx"), std::wstring::npos) << narrow(name);
}

// Names that would reach outside the destination are refused one by one; the rest is extracted.
TEST(se_stub, refuses_names_outside_the_destination) {
    scratch_dir dir;
    // The destination lies one level below nest, so that both a single .. from out and two from
    // out\ok lead to nest\escaped.txt, inside the scratch folder, where the test can look for it.
    const std::wstring out = dir / L"nest\\out";
    const std::wstring escape_target = dir / L"nest\\escaped.txt";
    std::vector<se_test::entry> entries = {
        {L"\\ok", true, "", 0, ""},
        {L"..\\escaped.txt", false, "x", 0, ""},
        {L"\\ok\\..\\..\\escaped.txt", false, "x", 0, ""},
        {L"\\ok/../../escaped.txt", false, "x", 0, ""},
        {(dir / L"nest\\escaped.txt"), false, "x", 0, ""},
        {L"\\\\server\\share\\escaped.txt", false, "x", 0, ""},
        {L"C:escaped.txt", false, "x", 0, ""},
        {L"\\ok\\file.txt:stream", false, "x", 0, ""},
        {L"\\ok\\CON", false, "x", 0, ""},
        {L"\\ok\\nul.txt", false, "x", 0, ""},
        {L"\\ok\\COM1", true, "", 0, ""},
        {L"\\ok\\...", false, "x", 0, ""},
        {L"\\ok\\trailing. ", false, "x", 0, ""},
        {L"\\ok\\\\double", false, "x", 0, ""},
        {L"", false, "x", 0, ""},
        // What random damage makes of a name, and the driver's view markers, which would choose the view
        // a file is written through on a protected volume.
        {L"\\ok\\del\x7f.txt", false, "x", 0, ""},
        {L"\\ok\\c1\u0085.txt", false, "x", 0, ""},
        {L"\\ok\\c1\u009f", true, "", 0, ""},
        {L"\\ok\\plain.txt\uECF1", false, "x", 0, ""},
        {L"\\ok\\raw.txt\uECF0", false, "x", 0, ""},
        {L"\\ok\\backup.txt\uECF6", false, "x", 0, ""},
        {L"\\ok\\encrypted\uECF7", true, "", 0, ""},
        {L"\\ok\\kept.txt", false, se_test::pattern_bytes(70000, 9), 0, ""},
    };
    const std::wstring archive = dir / L"hostile.exe";
    ASSERT_TRUE(se_test::write_archive(archive, se_test::installed_stub(), entries, k_password));
    const auto r = extract(archive, out, k_password_utf8);
    // Status 1 means that some entries were refused and the others extracted.
    EXPECT_EQ(r.exit_code, 1u) << r.err;
    EXPECT_FALSE(testing_support::file_exists(escape_target));
    const auto tree = se_test::snapshot(out);
    // Fatal, because the next lines index the two items.
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0].first, L"\\ok");
    EXPECT_EQ(tree[1].first, L"\\ok\\kept.txt");
    EXPECT_EQ(tree[1].second.data, entries.back().data);
    // One refusal line per refused entry.
    size_t refusals = 0;
    // Stepping on by one after each match keeps the search from finding the same line again.
    for (size_t at = 0; (at = r.err.find("Refused entry", at)) != std::string::npos; ++at) ++refusals;
    // All but two of the 23 entries are refused, the folder \ok and kept.txt being the two, so 21
    // lines are expected.
    EXPECT_EQ(refusals, entries.size() - 2) << r.err;
    // Looks one level above the destination, so that a file written beside it under another name
    // is noticed too.
    const auto nest = se_test::snapshot(dir / L"nest");
    EXPECT_EQ(nest.size(), 3u);  // out, out\ok, out\ok\kept.txt
}

TEST(se_stub, replaces_an_existing_file_only_once_it_is_complete) {
    scratch_dir dir;
    const std::wstring out = dir / L"out";
    CreateDirectoryW(out.c_str(), nullptr);
    CreateDirectoryW((out + L"\\d").c_str(), nullptr);
    testing_support::write_file(out + L"\\d\\f.bin", std::string("original"));
    // 150000 bytes make three records (65536, 65536 and 18928), so the stub has already read two
    // good ones when it meets the broken third.
    const std::vector<se_test::entry> entries = {{L"\\d", true, "", 0, ""},
                                                 {L"\\d\\f.bin", false, se_test::pattern_bytes(150000, 4), 0, ""}};
    const std::wstring archive = dir / L"a.exe";
    ASSERT_TRUE(se_test::write_archive(archive, se_test::installed_stub(), entries, k_password));
    std::string bytes = testing_support::read_file(archive);
    bytes[bytes.size() - 104 - 100] ^= 0x11;  // inside the last record
    const std::wstring broken = dir / L"b.exe";
    testing_support::write_file(broken, bytes);
    // The broken archive has to run first, while the original is still there to be kept; the
    // intact one then has to replace it.
    EXPECT_EQ(extract(broken, out, k_password_utf8).exit_code, 3u);
    EXPECT_EQ(testing_support::read_file(out + L"\\d\\f.bin"), "original");
    EXPECT_EQ(extract(archive, out, k_password_utf8).exit_code, 0u);
    EXPECT_EQ(testing_support::read_file(out + L"\\d\\f.bin"), entries[1].data);
}

// Tags of an ea record are given to the extracted file through the tag service.
TEST(se_stub, restores_tags) {
    // Declared first and so destroyed last: COM stays ready for as long as the tag objects below
    // exist.
    testing_support::com_scope com;
    scratch_dir dir;
    const std::string tags = testing_support::tag_block({"class=secret", "owner=finance"});
    // tagged.doc takes three records, two of data and one of tags, so the tags arrive only after
    // all its content.
    const std::vector<se_test::entry> entries = {
        {L"\\t", true, "", 0, ""},
        {L"\\t\\tagged.doc", false, se_test::pattern_bytes(70000, 8), FILE_ATTRIBUTE_ARCHIVE, tags},
        {L"\\t\\plain.doc", false, "plain", 0, ""},
    };
    const std::wstring archive = dir / L"tags.exe";
    ASSERT_TRUE(se_test::write_archive(archive, se_test::installed_stub(), entries, k_password));
    const std::wstring out = dir / L"out";
    const auto r = extract(archive, out, k_password_utf8);
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    // Giving the file its tags must not change its content.
    EXPECT_EQ(testing_support::read_file(out + L"\\t\\tagged.doc"), entries[1].data);
    QOR_dlp dlp;
    QOR_dlp_tags got;
    ASSERT_HR(dlp.get_file_tags((out + L"\\t\\tagged.doc").c_str(), got), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.buffer()), got.size()), tags);
    // got still holds the tags of the other file here. For a file without tags the call has to
    // succeed and leave it empty, so a stale result would be caught.
    ASSERT_HR(dlp.get_file_tags((out + L"\\t\\plain.doc").c_str(), got), S_OK);
    EXPECT_EQ(got.size(), 0u);
}

TEST(se_stub, bad_command_line) {
    scratch_dir dir;
    const std::wstring archive = dir / L"a.exe";
    ASSERT_TRUE(se_test::write_archive(archive, se_test::installed_stub(), {{L"\\x", false, "x", 0, ""}}, k_password));
    // Status 5 is for a command line the stub cannot use: here an unknown option, next an option
    // without its value.
    EXPECT_EQ(se_test::run_program(archive, L"--bogus", "").exit_code, 5u);
    EXPECT_EQ(se_test::run_program(archive, L"--to", "").exit_code, 5u);
    // The bare stub carries no archive.
    const auto r = se_test::run_program(se_test::installed_stub(), L"--password-stdin --to x", "pw\n");
    // Without an archive there is nothing to check the password against, so the answer is damage
    // (3) and not a wrong password (2).
    EXPECT_EQ(r.exit_code, 3u) << r.err;
}

// Names that differ only in case are one name, as on Windows, also where the stub creates entries
// quickly (inside folders it made itself): one folder, and the last file of a name wins.
TEST(se_stub, names_differing_in_case_are_one_name) {
    scratch_dir dir;
    // Six entries that should give four names: Sub and SUB fall together, x.txt names its folder
    // in a third spelling, and F.TXT replaces f.txt.
    const std::vector<se_test::entry> entries = {
        {L"\\t", true, "", 0, ""},
        {L"\\t\\Sub", true, "", 0, ""},
        {L"\\t\\SUB", true, "", 0, ""},
        {L"\\t\\sub\\x.txt", false, "x", 0, ""},
        {L"\\t\\f.txt", false, "first", 0, ""},
        {L"\\t\\F.TXT", false, "second", 0, ""},
    };
    const std::wstring archive = dir / L"case.exe", out = dir / L"out";
    ASSERT_TRUE(se_test::write_archive(archive, se_test::installed_stub(), entries, k_password));
    const auto r = extract(archive, out, k_password_utf8);
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    std::vector<std::wstring> names;
    // Taken by value, since the name is changed in place. Which spelling the disk keeps is left
    // open, so all names are compared in lower case.
    for (auto [name, item] : se_test::snapshot(out)) {
        CharLowerBuffW(name.data(), static_cast<DWORD>(name.size()));
        names.push_back(name);
    }
    // The snapshot was sorted by the original spelling, and lower case can change that order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"\\t", L"\\t\\f.txt", L"\\t\\sub", L"\\t\\sub\\x.txt"}));
    // Windows finds the file under either spelling, so this reads whichever one was kept.
    EXPECT_EQ(testing_support::read_file(out + L"\\t\\f.txt"), "second");
}
