// The tag service's block format and its store, without COM; and the refusal of positions its
// interface does not list, through COM.
#include "contract_refusal_support.h"
#include "qor_dlp_service.h"
#include "test_support.h"
#include "ts_store.h"
#include "ts_tag_block.h"

#include <string>
#include <vector>

namespace {

using testing_support::scratch_dir;

std::vector<uint8_t> raw(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(tag_block, parse_accepts_only_well_formed_blocks) {
    const struct {
        const char* what;
        std::string bytes;
        int records;  // -1: refused
    } cases[] = {
        {"empty", "", 0},
        {"magic alone", "QTB1", 0},
        {"two records", std::string("QTB1\x01\x00" "a\x02\x00" "bc", 11), 2},
        {"other magic", std::string("QTB2\x01\x00" "a", 7), -1},
        {"shorter than the magic", "QT", -1},
        {"record past the end", std::string("QTB1\x05\x00" "abc", 9), -1},
        {"zero-length record", std::string("QTB1\x00\x00", 6), -1},
        {"half a length", std::string("QTB1\x01", 5), -1},
    };
    for (const auto& c : cases) {
        const auto bytes = raw(c.bytes);
        const auto block = ts::tag_block::parse(bytes.data(), bytes.size());
        ASSERT_EQ(c.records >= 0, block.has_value()) << c.what;
        if (block) {
            EXPECT_EQ(static_cast<size_t>(c.records), block->records().size()) << c.what;
        }
    }
    std::vector<uint8_t> huge(ts::tag_block_capacity + 1, 'x');
    EXPECT_FALSE(ts::tag_block::parse(huge.data(), huge.size()));
}

TEST(tag_block, union_keeps_the_target_first_and_adds_what_it_lacks) {
    const auto a = raw(std::string("QTB1\x01\x00" "a\x01\x00" "b", 10));
    const auto b = raw(std::string("QTB1\x01\x00" "b\x03\x00" "xyz", 12));
    auto into = ts::tag_block::parse(b.data(), b.size());
    into->unite(*ts::tag_block::parse(a.data(), a.size()));
    EXPECT_EQ(raw(std::string("QTB1\x01\x00" "b\x03\x00" "xyz\x01\x00" "a", 15)), into->serialise());
    const auto magic = raw("QTB1");
    EXPECT_TRUE(ts::tag_block::parse(magic.data(), magic.size())->serialise().empty());
}

TEST(tag_store, keeps_blocks_per_file_and_refuses_damaged_records) {
    scratch_dir dir;
    const ts::tag_store store(dir / L"store");
    const std::wstring file = dir / L"a.txt";
    testing_support::write_file(file, std::string("x"));
    std::vector<uint8_t> tags;
    EXPECT_HR(S_OK, store.read(file, tags)) << "no store folder yet";
    EXPECT_TRUE(tags.empty());
    EXPECT_HR(S_FALSE, store.read(dir / L"missing.txt", tags));
    EXPECT_HR(S_FALSE, store.write(dir / L"missing.txt", tags.data(), 0));

    const auto block = raw(std::string("QTB1\x01\x00" "a", 7));
    ASSERT_HR(S_OK, store.write(file, block.data(), block.size()));
    ASSERT_HR(S_OK, store.read(file, tags));
    EXPECT_EQ(block, tags);

    // Damage the one record the store holds: the read fails instead of answering other bytes.
    WIN32_FIND_DATAW fd;
    vd::unique_find find(FindFirstFileW((dir / L"store\\*.qtag").c_str(), &fd));
    ASSERT_TRUE(find.valid());
    const std::wstring record = dir / (std::wstring(L"store\\") + fd.cFileName);
    std::string bytes = testing_support::read_file(record);
    for (size_t cut : {bytes.size() - 1, size_t{10}}) {
        testing_support::write_file(record, bytes.substr(0, cut));
        EXPECT_TRUE(FAILED(store.read(file, tags))) << cut;
        EXPECT_TRUE(tags.empty());
    }
    ASSERT_HR(S_OK, store.write(file, block.data(), block.size())) << "a new write replaces a damaged record";
    ASSERT_HR(S_OK, store.write(file, nullptr, 0));
    EXPECT_FALSE(testing_support::file_exists(record));
}

const auto one_tag = raw(std::string("QTB1\x01\x00" "a", 7));

// The block is the file's: a rename takes it along, and a new file under the old name has none.
TEST(tag_store, tags_follow_the_file_through_renames_and_writes) {
    scratch_dir dir;
    const ts::tag_store store(dir / L"store");
    const std::wstring first = dir / L"a.txt", second = dir / L"b.txt", third = dir / L"c.txt";
    testing_support::write_file(first, std::string("x"));
    ASSERT_HR(S_OK, store.write(first, one_tag.data(), one_tag.size()));
    ASSERT_TRUE(MoveFileW(first.c_str(), second.c_str()));
    testing_support::write_file(first, std::string("new file, old name"));
    std::vector<uint8_t> tags;
    ASSERT_HR(S_OK, store.read(second, tags));
    EXPECT_EQ(one_tag, tags) << "renamed";
    ASSERT_HR(S_OK, store.read(first, tags));
    EXPECT_TRUE(tags.empty()) << "another file under the old name";

    // Written to, then renamed again: still the same file.
    testing_support::write_file(second, std::string("rewritten"));
    ASSERT_HR(S_OK, store.read(second, tags));
    ASSERT_TRUE(MoveFileW(second.c_str(), third.c_str()));
    ASSERT_HR(S_OK, store.read(third, tags));
    EXPECT_EQ(one_tag, tags) << "written, then renamed";
}

// Tags written through a view of a name (NAME and a view marker, as the self-extractor build writes its
// target) are the file's under its plain name, also after the file was written to.
TEST(tag_store, a_name_with_a_view_marker_is_the_plain_name) {
    scratch_dir dir;
    const ts::tag_store store(dir / L"store");
    const std::wstring plain = dir / L"built.exe", viewed = plain + L"\uECF1";
    testing_support::write_file(viewed, std::string("stub"));
    ASSERT_HR(S_OK, store.write(viewed, one_tag.data(), one_tag.size()));
    // Off the protected volume the marker stays part of the name: the rename makes it the plain name
    // that it is on the volume, the writes move the creation time as under Wine.
    ASSERT_TRUE(MoveFileW(viewed.c_str(), plain.c_str()));
    Sleep(20);
    testing_support::write_file(plain, std::string("stub and records"));
    std::vector<uint8_t> tags;
    ASSERT_HR(S_OK, store.read(plain, tags));
    EXPECT_EQ(one_tag, tags);
}

// A file that has the id of a deleted tagged file, but neither its creation time nor its name, is
// another file: the deleted file's record is not answered for it, and goes.
TEST(tag_store, a_record_left_by_a_deleted_file_is_not_answered) {
    scratch_dir dir;
    const ts::tag_store store(dir / L"store");
    const std::wstring tagged = dir / L"tagged.txt", other = dir / L"other.txt";
    testing_support::write_file(tagged, std::string("x"));
    ASSERT_HR(S_OK, store.write(tagged, one_tag.data(), one_tag.size()));
    const std::wstring record = store.record_of(tagged);
    ASSERT_TRUE(testing_support::file_exists(record));

    // The file system handing the id on is what this stands for: same id, new name, new times.
    ASSERT_TRUE(MoveFileW(tagged.c_str(), other.c_str()));
    {
        vd::unique_file file(CreateFileW(other.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        FILETIME later{};
        GetSystemTimeAsFileTime(&later);
        later.dwHighDateTime += 1;
        ASSERT_TRUE(SetFileTime(file.get(), &later, nullptr, &later));
    }
    ASSERT_EQ(store.record_of(other), record) << "the same id";
    std::vector<uint8_t> tags;
    ASSERT_HR(S_OK, store.read(other, tags));
    EXPECT_TRUE(tags.empty());
    EXPECT_FALSE(testing_support::file_exists(record));
}

// The store answers untagged files from a listing of its folder that it keeps while the folder's
// last-write time stays what it was: a record written after that listing (by any writer) is still
// found, and the shortcut never answers for a missing file or a folder.
TEST(tag_store, a_record_written_after_the_store_was_listed_is_found) {
    scratch_dir dir;
    const std::wstring folder = dir / L"store";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    {
        // Long unchanged, so that its listing is kept.
        vd::unique_file handle(CreateFileW(folder.c_str(), FILE_WRITE_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        FILETIME earlier{};
        GetSystemTimeAsFileTime(&earlier);
        earlier.dwHighDateTime -= 10;  // about five days
        ASSERT_TRUE(handle && SetFileTime(handle.get(), nullptr, nullptr, &earlier));
    }
    const ts::tag_store reader(folder), writer(folder);
    const std::wstring first = dir / L"a.txt", second = dir / L"b.txt";
    testing_support::write_file(first, std::string("a"));
    testing_support::write_file(second, std::string("b"));
    std::vector<uint8_t> tags;
    ASSERT_HR(S_OK, reader.read(first, tags));
    ASSERT_HR(S_OK, reader.read(second, tags));
    EXPECT_TRUE(tags.empty());
    EXPECT_HR(S_FALSE, reader.read(dir / L"missing.txt", tags)) << "no such file";
    EXPECT_HR(S_FALSE, reader.read(folder, tags)) << "a folder";

    ASSERT_HR(S_OK, writer.write(second, one_tag.data(), one_tag.size()));
    ASSERT_HR(S_OK, reader.read(second, tags));
    EXPECT_EQ(one_tag, tags) << "written after the listing";
    ASSERT_HR(S_OK, reader.read(first, tags));
    EXPECT_TRUE(tags.empty());
    ASSERT_HR(S_OK, writer.write(second, nullptr, 0));
    ASSERT_HR(S_OK, reader.read(second, tags));
    EXPECT_TRUE(tags.empty()) << "removed again";
}

// Child: creates the tag service and calls the position it is given, which the tag interface does
// not list; the service ends the process before the call returns.
int call_unlisted_tag_position(int argc, wchar_t** argv) {
    if (argc < 1) return 10;
    testing_support::com_scope com;
    vd::com_ptr<QOR_tag_service_i> service;
    if (FAILED(CoCreateInstance(CLSID_QOR_tag_service, nullptr, CLSCTX_INPROC_SERVER, IID_QOR_tag_service_i,
                                service.put_void())))
        return 11;
    testing_support::call_slot(service.get(), static_cast<unsigned>(_wtoi(argv[0])));
    return 0;
}
const testing_support::child_role unlisted_tag_role(L"call_unlisted_tag_position", call_unlisted_tag_position);

TEST(tag_service, a_position_outside_the_interface_ends_the_process) {
    for (const unsigned position : {3u, 8u}) {
        SCOPED_TRACE(position);
        vd::unique_handle child = testing_support::start_child(L"call_unlisted_tag_position", std::to_wstring(position));
        ASSERT_TRUE(child.valid());
        EXPECT_EQ(testing_support::wait_child(child.get(), 30000), testing_support::refused_exit_code);
    }
}

}  // namespace
