// Archives that are well formed record by record but do not describe what the writer wrote: the stub
// takes them for damaged (status 3) and leaves nothing of the damaged entry behind.
#include "se_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

using testing_support::file_exists;
using testing_support::narrow;
using testing_support::scratch_dir;

namespace {

constexpr const wchar_t* k_password = L"integrity";
const std::string k_password_line = "integrity\n";
constexpr uint32_t k_folder = FILE_ATTRIBUTE_DIRECTORY;

se_test::raw_record folder(const std::wstring& name) { return {name, true, false, true, 0, k_folder, ""}; }

se_test::raw_record chunk(const std::wstring& name, uint32_t offset, std::string data, bool last) {
    return {name, false, false, last, offset, FILE_ATTRIBUTE_ARCHIVE, std::move(data)};
}

se_test::run_result extract(const std::wstring& archive, const std::wstring& to) {
    return se_test::run_program(archive, L"--password-stdin --quiet --to \"" + to + L"\"", k_password_line);
}

struct damaged_case {
    const char* what;
    std::vector<se_test::raw_record> records;
    uint32_t flags;
    std::wstring must_not_exist;  // below the destination
};

std::vector<damaged_case> damaged_cases() {
    const std::string full = se_test::pattern_bytes(65536, 1);
    return {
        {"folder record carrying data",
         {folder(L"\\t"), {L"\\t\\f.bin", true, false, true, 0, k_folder, "file data"}}, 0, L"\\t\\f.bin"},
        {"folder record carrying the tail of a file",
         {folder(L"\\t"), chunk(L"\\t\\f.bin", 0, full, false), {L"\\t\\f.bin", true, false, true, 65536, k_folder, ""}},
         0, L"\\t\\f.bin"},
        // An empty file's record (no data, attributes 0) whose folder flag was set by damage.
        {"folder record without the folder attribute",
         {folder(L"\\t"), {L"\\t\\empty.txt", true, false, true, 0, 0, ""}}, 0, L"\\t\\empty.txt"},
        // 65,636 bytes whose last chunk was flagged as tags: the file would end at 65,536 bytes.
        {"tag flag on a chunk of data",
         {folder(L"\\t"), chunk(L"\\t\\f.bin", 0, full, false), {L"\\t\\f.bin", false, true, true, 65536, 0,
                                                                  std::string(100, 'x')}},
         0, L"\\t\\f.bin"},
        {"folder record dropped before what it holds",
         {folder(L"\\t"), chunk(L"\\t\\sub\\x.txt", 0, "x", true)}, 0, L"\\t\\sub"},
        {"source folder record dropped",
         {chunk(L"\\t\\x.txt", 0, "x", true), chunk(L"\\t\\y.txt", 0, "y", true)}, 0, L"\\t"},
        {"single-file archive holding two files",
         {chunk(L"\\a.txt", 0, "a", true), chunk(L"\\b.txt", 0, "b", true)}, 1, L"\\b.txt"},
        {"single-file archive holding a folder", {folder(L"\\t")}, 1, L"\\t"},
        {"no records at all", {}, 0, L""},
    };
}

}  // namespace

TEST(se_stub_integrity, damaged_archives_are_refused) {
    scratch_dir dir;
    for (const auto& c : damaged_cases()) {
        SCOPED_TRACE(c.what);
        const std::wstring archive = dir / L"a.exe", out = dir / L"out";
        ASSERT_TRUE(se_test::write_raw_archive(archive, se_test::installed_stub(), c.records, k_password, c.flags));
        const auto r = extract(archive, out);
        EXPECT_EQ(r.exit_code, 3u) << r.err;
        EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
        if (!c.must_not_exist.empty()) {
            EXPECT_FALSE(file_exists(out + c.must_not_exist));
        }
        for (const auto& [name, item] : se_test::snapshot(out))
            EXPECT_EQ(name.find(L".~qsx"), std::wstring::npos) << narrow(name);
        // Listing reads the same records and says the same.
        EXPECT_EQ(se_test::run_program(archive, L"--password-stdin --list", k_password_line).exit_code, 3u);
        testing_support::remove_tree(out);
    }
}

// What the writer does make still extracts: top-level entries side by side (the source was a drive root),
// tags behind a file of whole chunks, a single file with its flag.
TEST(se_stub_integrity, archives_the_writer_makes_still_extract) {
    scratch_dir dir;
    const std::string full = se_test::pattern_bytes(65536, 2);
    const std::vector<std::pair<std::vector<se_test::raw_record>, uint32_t>> cases = {
        {{folder(L"a"), chunk(L"a\\x.txt", 0, "x", true), chunk(L"b.txt", 0, "b", true), folder(L"c")}, 0},
        {{folder(L"\\t"), chunk(L"\\t\\f.bin", 0, full, false), {L"\\t\\f.bin", false, true, true, 0, 0, "QTB1"}}, 0},
        {{chunk(L"\\only.txt", 0, "only", true)}, 1},
        {{{L"\\t", true, false, true, 0, k_folder | FILE_ATTRIBUTE_HIDDEN, ""}, {L"\\t\\e", false, false, true, 0, 0, ""}},
         0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const std::wstring archive = dir / L"a.exe", out = dir / L"out";
        ASSERT_TRUE(se_test::write_raw_archive(archive, se_test::installed_stub(), cases[i].first, k_password,
                                               cases[i].second));
        const auto r = extract(archive, out);
        EXPECT_EQ(r.exit_code, 0u) << r.err;
        testing_support::remove_tree(out);
    }
}
