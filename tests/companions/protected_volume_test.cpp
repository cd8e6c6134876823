// The protected volume as Windows programs see it: the marker aliases for open, move, delete and copy,
// share modes between an alias and its name, DOS attributes, and memory-mapped writes. Keys and
// announcements go through the volume's control file directly.
#include "test_support.h"
#include "volume_control.h"

#include <string>

using testing_support::read_file;
using testing_support::scratch_dir;
using testing_support::volume_drive;
using testing_support::write_file;

namespace {

const std::wstring raw = L"\uECF0", plain = L"\uECF1", encrypted = L"\uECF7";
// A key of this suite alone: key material on the volume is shared by every suite that mounts it.
const std::string key = "{7E57AB1E-0000-4000-8000-00000000F00D}";

using testing_support::volume_control;
const auto volume_path = volume_control::volume_path;

class protected_volume : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(volume_drive().empty()) << "the protected volume is not mounted (QORLEX_VOLUME is not set)";
        ASSERT_TRUE(control_.valid()) << "no control file on " << testing_support::narrow(volume_drive());
        ASSERT_EQ(control_.ask("key " + key + " " + std::string(64, '7')), "ok");
    }

    // A file under the test's key, created the way the driver creates announced files.
    void create_encrypted(const std::wstring& path, const std::string& text) {
        ASSERT_EQ(control_.ask("announce " + volume_path(path) + " " + key), "ok");
        write_file(path, text);
        ASSERT_EQ(control_.ask("query " + volume_path(path)), "ok file " + key);
    }

    volume_control control_{volume_drive()};
    scratch_dir dir_{volume_drive()};
};

vd::unique_file open_file(const std::wstring& path, DWORD access, DWORD share) {
    return vd::unique_file(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr));
}

TEST_F(protected_volume, aliases_open_the_views_of_one_file) {
    const std::wstring file = dir_ / L"report.txt";
    const std::string text = "Confidential figures for the board.";
    create_encrypted(file, text);
    EXPECT_EQ(read_file(file), text);
    EXPECT_EQ(read_file(file + plain), text);
    const std::string stored = read_file(file + encrypted);
    EXPECT_EQ(stored.size(), text.size());
    EXPECT_EQ(stored.find("Confidential"), std::string::npos);
    const std::string raw_bytes = read_file(file + raw);
    EXPECT_EQ(raw_bytes.size(), 64 + text.size());
    EXPECT_EQ(raw_bytes.substr(64), stored);
    // Case does not matter, and aliases are never listed.
    EXPECT_EQ(read_file(dir_ / (L"REPORT.TXT" + plain)), text);
    WIN32_FIND_DATAW found;
    vd::unique_find search(FindFirstFileW((dir_ / L"*").c_str(), &found));
    ASSERT_TRUE(search.valid());
    int files = 0;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            ++files;
            EXPECT_STREQ(found.cFileName, L"report.txt");
        }
    } while (FindNextFileW(search.get(), &found));
    EXPECT_EQ(files, 1);
}

TEST_F(protected_volume, moves_deletes_and_copies_through_aliases) {
    const std::wstring file = dir_ / L"a.txt";
    create_encrypted(file, "moved with its key");
    // A move through aliases keeps the key and leaves no alias behind.
    ASSERT_TRUE(MoveFileExW((file + encrypted).c_str(), (dir_ / L"b.txt" + raw).c_str(), 0));
    EXPECT_EQ(GetFileAttributesW((file + encrypted).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(control_.ask("query " + volume_path(dir_ / L"b.txt")), "ok file " + key);
    EXPECT_EQ(read_file(dir_ / L"b.txt"), "moved with its key");
    // A raw copy carries the key; a copy into the plain view is a plain file of the plain text.
    ASSERT_TRUE(CopyFileW((dir_ / L"b.txt" + raw).c_str(), (dir_ / L"c.txt" + raw).c_str(), TRUE));
    EXPECT_EQ(control_.ask("query " + volume_path(dir_ / L"c.txt")), "ok file " + key);
    EXPECT_EQ(read_file(dir_ / L"c.txt"), "moved with its key");
    ASSERT_TRUE(CopyFileW((dir_ / L"b.txt").c_str(), (dir_ / L"d.txt" + plain).c_str(), TRUE));
    EXPECT_EQ(control_.ask("query " + volume_path(dir_ / L"d.txt")), "ok file none");
    EXPECT_EQ(read_file(dir_ / L"d.txt"), "moved with its key");
    // A copy of a raw file off the volume is the encrypted blob; brought back raw it is the file again.
    scratch_dir outside;
    ASSERT_TRUE(CopyFileW((dir_ / L"b.txt" + raw).c_str(), (outside / L"blob").c_str(), TRUE));
    EXPECT_EQ(read_file(outside / L"blob").find("moved"), std::string::npos);
    ASSERT_TRUE(CopyFileW((outside / L"blob").c_str(), (dir_ / L"e.txt" + raw).c_str(), TRUE));
    EXPECT_EQ(read_file(dir_ / L"e.txt"), "moved with its key");
    // Deleting through any alias deletes the file.
    for (const wchar_t* name : {L"b.txt", L"c.txt", L"d.txt", L"e.txt"}) {
        const std::wstring marker = name[0] == L'b' ? raw : name[0] == L'c' ? plain : encrypted;
        EXPECT_TRUE(DeleteFileW((dir_ / name + marker).c_str())) << GetLastError();
        EXPECT_FALSE(testing_support::file_exists(dir_ / name));
    }
}

// Without its key, the plain text of an encrypted file is refused at the open, as a filter driver
// refuses it; the file can still be read as stored, moved and deleted.
TEST_F(protected_volume, without_the_key_the_plain_views_refuse_the_open) {
    const std::wstring file = dir_ / L"locked.txt";
    create_encrypted(file, "out of reach without the key");
    const std::string stored = read_file(file + encrypted);
    ASSERT_EQ(control_.ask("forget " + key), "ok");
    for (const std::wstring& name : {file, file + plain}) {
        SCOPED_TRACE(testing_support::narrow(name.substr(name.size() - 1)));
        for (const DWORD access : {static_cast<DWORD>(GENERIC_READ), static_cast<DWORD>(GENERIC_WRITE)}) {
            vd::unique_file handle(open_file(name, access, FILE_SHARE_READ));
            EXPECT_FALSE(handle.valid());
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        }
    }
    EXPECT_EQ(read_file(file + encrypted), stored);
    EXPECT_EQ(read_file(file + raw).substr(64), stored);
    // Windows opens a file to move or delete it, and the volume cannot tell such an open from one that
    // reads: without the key, both go through the views that show the file as stored.
    ASSERT_TRUE(MoveFileW((file + encrypted).c_str(), (dir_ / L"moved.txt" + raw).c_str())) << GetLastError();
    EXPECT_EQ(read_file(dir_ / L"moved.txt" + encrypted), stored);
    EXPECT_TRUE(DeleteFileW((dir_ / L"moved.txt" + encrypted).c_str())) << GetLastError();
    EXPECT_FALSE(testing_support::file_exists(dir_ / L"moved.txt"));
}

TEST_F(protected_volume, share_modes_hold_between_an_alias_and_its_name) {
    const std::wstring file = dir_ / L"shared.txt";
    create_encrypted(file, "share me");
    struct case_t {
        std::wstring first, second;
    } cases[] = {{file, file + encrypted}, {file + raw, file}, {file + plain, file + raw}};
    for (const auto& c : cases) {
        {
            auto exclusive = open_file(c.first, GENERIC_READ, 0);
            ASSERT_TRUE(exclusive.valid());
            auto second = open_file(c.second, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
            EXPECT_FALSE(second.valid());
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        }
        auto reader = open_file(c.first, GENERIC_READ, FILE_SHARE_READ);
        ASSERT_TRUE(reader.valid());
        EXPECT_TRUE(open_file(c.second, GENERIC_READ, FILE_SHARE_READ).valid());
        EXPECT_FALSE(open_file(c.second, GENERIC_WRITE, FILE_SHARE_READ).valid());
    }
}

TEST_F(protected_volume, hidden_and_system_attributes_are_kept) {
    const std::wstring file = dir_ / L"attrs.txt";
    create_encrypted(file, "x");
    ASSERT_TRUE(SetFileAttributesW((file + encrypted).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    for (const std::wstring& name : {file, file + raw, file + plain}) {
        const DWORD attributes = GetFileAttributesW(name.c_str());
        EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
                  static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    }
    ASSERT_TRUE(MoveFileW(file.c_str(), (dir_ / L"moved.txt").c_str()));
    EXPECT_TRUE(GetFileAttributesW((dir_ / L"moved.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(SetFileAttributesW((dir_ / L"moved.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_FALSE(GetFileAttributesW((dir_ / L"moved.txt" + raw).c_str()) & FILE_ATTRIBUTE_SYSTEM);
}

TEST_F(protected_volume, mapped_writes_to_an_encrypted_file_read_back) {
    const std::wstring file = dir_ / L"mapped.bin";
    const size_t size = 3 * 4096 + 123;
    create_encrypted(file, std::string(size, '\0'));
    {
        auto handle = open_file(file, GENERIC_READ | GENERIC_WRITE, 0);
        ASSERT_TRUE(handle.valid());
        vd::unique_handle mapping(CreateFileMappingW(handle.get(), nullptr, PAGE_READWRITE, 0, 0, nullptr));
        ASSERT_TRUE(mapping.valid());
        vd::unique_view view(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, size));
        ASSERT_TRUE(view.valid());
        auto* bytes = static_cast<char*>(view.get());
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
        ASSERT_TRUE(FlushViewOfFile(view.get(), size));
    }
    const std::string back = read_file(file);
    ASSERT_EQ(back.size(), size);
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(back[i], static_cast<char>('a' + i % 26)) << i;
    EXPECT_EQ(read_file(file + encrypted).find("abcdefgh"), std::string::npos);
}

}  // namespace
