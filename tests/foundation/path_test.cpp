// VD_path on real files and folders of the prefix, and VD_paths' two shell renderings read back.
#include "test_support.h"
#include "vd_path.h"
#include "vd_paths.h"
#include "vd_file_type.h"
#include "vd_new_file.h"
#include "vd_shared_read.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using testing_support::scratch_dir;
using testing_support::write_file;

// A null string shows up as (null) in a failure message, so it can be told from an empty one and
// narrow is not handed a null pointer.
std::string n(const VD_string& s) { return testing_support::narrow(s.get_string() ? s.get_string() : L"(null)"); }
std::string n(const wchar_t* s) { return testing_support::narrow(s ? s : L"(null)"); }

constexpr wchar_t k_cdrom_file[] = L"R:\\disc.txt";  // the prefix's CD-ROM drive

// Only a backslash separates components: the file name of C:\a/b\c/d.txt is c/d.txt, with the
// slash kept inside it. C:/f.txt has no backslash, so its whole text is the file name, although
// the parent still comes out as C:\. Roots have neither a parent nor a name, and both come back as
// empty text, not null.
TEST(vd_path, roots_parents_and_names) {
    struct {
        const wchar_t* path;
        bool root;
        const wchar_t* parent;
        const wchar_t* name;
    } cases[] = {
        {L"C:", true, L"", L""},
        {L"c:\\", true, L"", L""},
        {L"C:\\f.txt", false, L"C:\\", L"f.txt"},
        {L"C:\\x\\f.txt", false, L"C:\\x", L"f.txt"},
        {L"C:\\a/b\\c/d.txt", false, L"C:\\a/b\\c", L"c/d.txt"},
        {L"C:\\a\\b/c", false, L"C:\\a\\b", L"b/c"},
        {L"C:/f.txt", false, L"C:\\", L"C:/f.txt"},
        {L"name.txt", false, L"", L"name.txt"},
        {L"\\\\server\\share", true, L"", L""},
        {L"\\\\server\\share\\f", false, L"\\\\server\\share", L"f"},
        {L"", false, L"", L""},
    };
    for (const auto& c : cases) {
        const VD_path p(c.path);
        EXPECT_EQ(c.root, p.is_root()) << n(c.path);
        EXPECT_STREQ(c.parent, p.get_parent().get_string()) << n(c.path);
        EXPECT_STREQ(c.name, p.get_file_name().get_string()) << n(c.path);
        if (c.root) {
            EXPECT_FALSE(p.is_file()) << n(c.path) << " a root is a directory";
        }
    }
    // The split is at the last dot of the file name, so x.tar.gz gives x.tar and gz, and the dot
    // in the folder d.x does not count. A name whose only dot comes first is all extension: .hxkey
    // has an empty base name.
    struct {
        const wchar_t* path;
        const wchar_t* base;
        const wchar_t* extension;
    } names[] = {
        {L"C:\\d\\x.tar.gz", L"x.tar", L"gz"}, {L"C:\\d\\plain", L"plain", L""}, {L"C:\\d.x\\plain", L"plain", L""},
        {L".hxkey", L"", L"hxkey"},
    };
    for (const auto& c : names) {
        EXPECT_STREQ(c.base, VD_path(c.path).get_base_name().get_string()) << n(c.path);
        EXPECT_STREQ(c.extension, VD_path(c.path).get_extension().get_string()) << n(c.path);
    }
    // A drive root comes back with its backslash, a share root without one.
    EXPECT_STREQ(L"C:\\", VD_path(L"C:\\x\\y").get_root().get_string());
    EXPECT_STREQ(L"\\\\server\\share", VD_path(L"\\\\server\\share\\y").get_root().get_string());

    struct {
        const wchar_t* path;
        const wchar_t* tail;
        const wchar_t* joined;
    } joins[] = {{L"", L"a", L"a"},
                 {L"C:\\d", L"x", L"C:\\d\\x"},
                 {L"C:\\d\\", L"\\x", L"C:\\d\\x"},
                 {L"C:\\d\\", L"x", L"C:\\d\\x"},
                 {L"C:\\d", L"\\x", L"C:\\d\\x"}};
    for (const auto& c : joins) EXPECT_STREQ(c.joined, VD_path(c.path).append_component(c.tail).get_string());
}

// Being under a folder is decided at a component boundary and without regard to case. C:\database
// shares its first seven characters with C:\data but goes on with a letter, so it is outside. A
// folder is not under itself, a closing backslash on the folder changes nothing, and an empty
// folder holds nothing.
TEST(vd_path, is_under_and_ordering) {
    struct {
        const wchar_t* path;
        const wchar_t* folder;
        bool under;
    } cases[] = {
        {L"C:\\data\\x", L"C:\\data", true},    {L"c:\\DATA\\x", L"C:\\data", true},
        {L"C:\\database", L"C:\\data", false},  {L"C:\\data", L"C:\\data", false},
        {L"C:\\data\\x", L"C:\\data\\", true},  {L"C:\\x", L"C:\\", true},
        {L"C:\\x", L"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.under, VD_path(c.path).is_under(VD_path(c.folder))) << n(c.path) << " under " << n(c.folder);

    // The backslash is 0x5C and the exclamation mark 0x21, so plain character order would put
    // C:\d! before C:\d\x. Ranking the backslash lowest keeps the contents of a folder directly
    // behind the folder itself. Case counts here, unlike in equals: B (0x42) sorts before a
    // (0x61).
    struct {
        const wchar_t* a;
        const wchar_t* b;
        bool less;
    } order[] = {
        {L"C:\\d\\.hxkey", L"C:\\d\\a.txt", true},  {L"C:\\d\\a.txt", L"C:\\d\\.hxkey", false},
        {L"C:\\d\\.HXKEY", L"C:\\d\\0", true},      {L"C:\\d\\.hxkey", L"C:\\d\\.hxkey", false},
        {L"C:\\d\\.hxkeys", L"C:\\d\\.hxkey", false},
        {L"C:\\d\\x", L"C:\\d!", true},  // a backslash before any other character
        {L"C:\\d!", L"C:\\d\\x", false},
        {L"C:\\d", L"C:\\d\\x", true},  // a proper prefix first
        {L"C:\\a", L"C:\\b", true},      {L"C:\\B", L"C:\\a", true},  // character values
    };
    for (const auto& c : order) EXPECT_EQ(c.less, VD_path(c.a).less(VD_path(c.b))) << n(c.a) << " < " << n(c.b);

    std::vector<VD_path> list = {VD_path(L"C:\\d\\z"), VD_path(L"C:\\d\\.hxkey"), VD_path(L"C:\\d\\e\\f"),
                                 VD_path(L"C:\\d\\a")};
    // std::sort needs operator< to be a strict weak ordering, which is why the table above also
    // checks that a path is not less than itself and tries pairs in both directions.
    std::sort(list.begin(), list.end());
    const wchar_t* sorted[] = {L"C:\\d\\.hxkey", L"C:\\d\\a", L"C:\\d\\e\\f", L"C:\\d\\z"};
    for (size_t i = 0; i < 4; ++i) EXPECT_STREQ(sorted[i], list[i].get_string());
}

// The number goes in front of the extension and counts up until a name is free; a path that names
// nothing comes back unchanged. Each call after a change on disk uses a new VD_path, so no fact
// remembered by an earlier object can take part in the answer.
TEST(vd_path, make_unique_numbers_within_the_folder) {
    scratch_dir dir;
    const VD_path missing((dir / L"new.txt").c_str());
    EXPECT_STREQ(missing.get_string(), missing.make_unique().get_string());
    write_file(dir / L"x.txt", std::string("1"));
    EXPECT_EQ(dir / L"x (1).txt", VD_path((dir / L"x.txt").c_str()).make_unique().get_string());
    write_file(dir / L"x (1).txt", std::string("1"));
    EXPECT_EQ(dir / L"x (2).txt", VD_path((dir / L"x.txt").c_str()).make_unique().get_string());
    CreateDirectoryW((dir / L"data").c_str(), nullptr);
    EXPECT_EQ(dir / L"data (1)", VD_path((dir / L"data").c_str()).make_unique().get_string()) << "no extension, no dot";
}

TEST(vd_path, equals_through_full_and_long_names) {
    scratch_dir dir;
    const std::wstring file = dir / L"a rather long file name.txt";
    write_file(file, std::string("x"));
    // On a volume that keeps no 8.3 names the short form can equal the long one; the comparison
    // then still holds but shows less. The failure message prints the name that was used.
    wchar_t short_name[MAX_PATH] = {};
    ASSERT_NE(0u, GetShortPathNameW(file.c_str(), short_name, MAX_PATH));
    EXPECT_TRUE(VD_path(file.c_str()).equals(VD_path(short_name))) << n(short_name);

    const std::wstring dotted = dir / L"sub\\..\\.\\A RATHER long file name.txt";
    EXPECT_TRUE(VD_path(dotted.c_str()).equals(VD_path(file.c_str()))) << "through the full name";
    EXPECT_FALSE(VD_path(L"a rather long file name.txt").equals(VD_path(file.c_str()))) << "the roots differ";
    EXPECT_FALSE(VD_path(L"C:\\a").equals(VD_path(L"D:\\a")));
    EXPECT_TRUE(VD_path(L"C:\\A").equals(VD_path(L"c:\\a")));
    // Null and empty text are different values here: null equals null but not the empty path. The
    // cast gives the null a text type, so that the overload for wide text is chosen.
    const VD_path null_path(VD_string(static_cast<const wchar_t*>(nullptr)));
    EXPECT_TRUE(null_path.equals(null_path));
    EXPECT_FALSE(null_path.equals(VD_path(L"")));
}

TEST(vd_path, attributes_and_times) {
    scratch_dir dir;
    const std::wstring file = dir / L"f.txt";
    write_file(file, std::string("x"));
    const VD_path p(file.c_str());
    EXPECT_TRUE(p.exists());
    EXPECT_TRUE(p.is_file());
    EXPECT_FALSE(p.is_read_only());
    // The same object is asked before and after each change, so a setter must not leave an
    // outdated answer in it.
    ASSERT_TRUE(p.set_read_only(true));
    ASSERT_TRUE(p.set_hidden(true));
    EXPECT_TRUE(p.is_read_only());
    EXPECT_TRUE(p.is_hidden());
    EXPECT_FALSE(p.is_system());
    ASSERT_TRUE(p.set_read_only(false));
    EXPECT_FALSE(p.is_read_only());
    EXPECT_TRUE(p.is_hidden()) << "one bit changes at a time";

    const VD_path missing((dir / L"none").c_str());
    EXPECT_FALSE(missing.exists());
    EXPECT_FALSE(missing.set_hidden(true));
    EXPECT_FALSE(missing.is_hidden());
    FILETIME t{};
    EXPECT_FALSE(missing.get_file_times(&t, &t, &t));
    EXPECT_FALSE(VD_path(L"").exists());

    // 2020-01-02 03:04:05 UTC; creation time is left alone (it cannot be set everywhere).
    SYSTEMTIME st{2020, 1, 4, 2, 3, 4, 5, 0};
    FILETIME when{};
    // The weekday in the SYSTEMTIME is ignored by this conversion; only the date and time fields
    // count.
    ASSERT_TRUE(SystemTimeToFileTime(&st, &when));
    // The folder is tried as well as the file because Windows opens a directory handle only with
    // backup semantics. A null pointer leaves that time out, both in setting and in reading.
    for (const VD_path& target : {p, VD_path(dir.path().c_str())}) {
        ASSERT_TRUE(target.set_file_times(nullptr, &when, &when)) << n(target);
        FILETIME access{}, write{};
        ASSERT_TRUE(target.get_file_times(nullptr, &access, &write)) << n(target);
        // Only the write time is compared. The access time can be changed by the system on its
        // own, and some file systems store it more coarsely.
        EXPECT_EQ(0, CompareFileTime(&when, &write)) << n(target);
    }
    EXPECT_TRUE(VD_path(dir.path().c_str()).exists());
    EXPECT_FALSE(VD_path(dir.path().c_str()).is_file());
}

TEST(vd_path, cached_facts_hold_until_the_text_changes) {
    scratch_dir dir;
    const std::wstring thing = dir / L"thing";
    write_file(thing, std::string("x"));
    // The first is_file call has to come while the name still belongs to a file: it fills the
    // cache. The file is then replaced by a folder of the same name, so a cached answer and a
    // fresh one differ.
    VD_path p(thing.c_str());
    EXPECT_TRUE(p.is_file());
    DeleteFileW(thing.c_str());
    ASSERT_TRUE(CreateDirectoryW(thing.c_str(), nullptr));
    EXPECT_TRUE(p.is_file()) << "answered from the cache";
    VD_path copy(p);
    EXPECT_TRUE(copy.is_file()) << "a copy carries the cache";
    // The assigned text is the same as before, so it is the call itself, not a difference in the
    // text, that drops the remembered facts.
    p.assign(thing.c_str());
    EXPECT_FALSE(p.is_file()) << "new text, new facts";
    // Appending an empty component also counts as a change and drops the facts the copy brought
    // along.
    copy.append_component(L"");
    EXPECT_FALSE(copy.is_file());
}

// is_on_numbered_device says no for three different reasons below: a network path, a drive that is
// not a disk, and a disk whose number is 0. The last one depends on the machine, since C: must lie
// on device 0.
TEST(vd_path, volumes_cdrom_remote_and_devices) {
    EXPECT_TRUE(VD_path(k_cdrom_file).exists()) << "the prefix declares R: as a CD-ROM";
    EXPECT_TRUE(VD_path(k_cdrom_file).is_cdrom());
    EXPECT_TRUE(VD_path(L"R:\\").is_cdrom());
    EXPECT_FALSE(VD_path(L"C:\\windows").is_cdrom());
    EXPECT_FALSE(VD_path(L"C:\\windows").is_remote());
    EXPECT_TRUE(VD_path(L"\\\\server\\share\\f.txt").is_remote());
    EXPECT_FALSE(VD_path(L"\\\\server\\share\\f.txt").is_on_numbered_device()) << "never asks the device";
    EXPECT_FALSE(VD_path(k_cdrom_file).is_on_numbered_device()) << "not a disk";
    EXPECT_FALSE(VD_path(L"C:\\windows").is_on_numbered_device()) << "device number 0 here";
    EXPECT_FALSE(VD_path(L"").is_cdrom());

    // The cast selects the module constructor over the one for text; a null module stands for the
    // executable of this process.
    const VD_path exe(static_cast<HMODULE>(nullptr));
    EXPECT_TRUE(exe.ends_with_no_case(VD_string(L".exe"))) << n(exe);
    EXPECT_TRUE(exe.exists());
    EXPECT_TRUE(VD_path(CSIDL_APPDATA, false).exists());
}

// ---------------------------------------------------------------------------------------------------

std::wstring path_of(const ITEMIDLIST* parent, const ITEMIDLIST* child) {
    // A child list is relative to its parent, so only the combined list can be turned into a path.
    // ILCombine allocates that list, and the holder frees it on every return.
    vd::unique_cotaskmem whole(ILCombine(parent, child));
    wchar_t text[MAX_PATH] = {};
    if (!whole || !SHGetPathFromIDListW(static_cast<PCIDLIST_ABSOLUTE>(whole.get()), text)) return L"<none>";
    return text;
}

// Reads a CIDA back: every offset inside the block, the parent and each child combined into a path.
std::vector<std::wstring> read_cida(const CIDA* cida, size_t size, std::wstring* parent_text) {
    std::vector<std::wstring> out;
    const BYTE* base = reinterpret_cast<const BYTE*>(cida);
    // The header is the count, the parent's offset and one offset per child, hence cidl + 2
    // numbers: with two children, 16 bytes.
    EXPECT_GE(size, sizeof(UINT) * (cida->cidl + 2));
    std::vector<UINT> offsets(cida->cidl + 1);
    // CIDA declares its offset array with a single element, so the offsets are copied from behind
    // the count instead of being indexed through the struct. All of them count from the start of
    // the block.
    memcpy(offsets.data(), base + sizeof(UINT), offsets.size() * sizeof(UINT));
    for (UINT off : offsets) EXPECT_LT(off, size);
    const auto* parent = reinterpret_cast<const ITEMIDLIST*>(base + offsets[0]);
    wchar_t text[MAX_PATH] = {};
    if (SHGetPathFromIDListW(parent, text)) *parent_text = text;
    // Offset 0 belongs to the parent, so the children start at 1.
    for (size_t i = 1; i < offsets.size(); ++i)
        out.push_back(path_of(parent, reinterpret_cast<const ITEMIDLIST*>(base + offsets[i])));
    // The last child's offset plus the length of its list must give the block size exactly: a
    // wrong reported size or slack at the end fails here.
    size_t end = offsets.back() + vd::id_list_size(reinterpret_cast<const ITEMIDLIST*>(base + offsets.back()));
    EXPECT_EQ(size, end) << "the last list ends the block";
    return out;
}

TEST(vd_paths, name_list_and_id_list_array) {
    // Declared first and so destroyed last, after the VD_paths objects of the loop and the scratch
    // folder.
    testing_support::com_scope com;
    scratch_dir dir;
    CreateDirectoryW((dir / L"a").c_str(), nullptr);
    CreateDirectoryW((dir / L"b").c_str(), nullptr);
    CreateDirectoryW((dir / L"b\\deeper").c_str(), nullptr);
    const std::wstring files[] = {dir / L"a\\one.txt", dir / L"a\\two.txt", dir / L"b\\deeper\\three.txt"};
    for (const auto& f : files) write_file(f, std::string("x"));

    // Two files of one folder have that folder as parent. Files in a and b\deeper have only the
    // scratch folder in common, so their child lists must span several levels, as in
    // b\deeper\three.txt.
    struct {
        std::vector<std::wstring> entries;
        std::wstring parent;
    } cases[] = {
        {{files[0], files[1]}, dir / L"a"},
        {{files[0], files[2]}, dir.path()},
    };
    for (const auto& c : cases) {
        VD_paths paths;
        for (const auto& e : c.entries) paths.add(e.c_str());
        const wchar_t* list = paths.get_name_list();
        std::wstring expected;
        // Each name ends in a null and one more null closes the list. Adding the character L'\0'
        // really stores it, while adding a string literal would stop at the null and add nothing.
        // Names of 10 and 12 characters make 11 + 13 + 1 = 25 characters, or 50 bytes.
        for (const auto& e : c.entries) expected += e + L'\0';
        expected += L'\0';
        // This must stop the test on a mismatch, because the next line reads expected.size()
        // characters from the list.
        ASSERT_EQ(expected.size() * sizeof(wchar_t), paths.get_name_list_size());
        EXPECT_EQ(expected, std::wstring(list, expected.size()));

        const CIDA* cida = paths.get_id_list_array();
        ASSERT_NE(nullptr, cida);
        EXPECT_EQ(c.entries.size(), cida->cidl);
        std::wstring parent;
        const auto read = read_cida(cida, paths.get_id_list_array_size(), &parent);
        // Paths are compared with equals and not as text, since the shell may return another case
        // or name form.
        EXPECT_TRUE(VD_path(parent.c_str()).equals(VD_path(c.parent.c_str()))) << n(parent.c_str());
        ASSERT_EQ(c.entries.size(), read.size());
        for (size_t i = 0; i < read.size(); ++i)
            EXPECT_TRUE(VD_path(read[i].c_str()).equals(VD_path(c.entries[i].c_str()))) << n(read[i].c_str());
    }
    // With no entries there is no ID list block at all, but the name list is still readable: just
    // the closing null, two bytes long.
    VD_paths empty;
    EXPECT_EQ(nullptr, empty.get_id_list_array());
    const wchar_t* list = empty.get_name_list();
    EXPECT_EQ(0, list[0]);
    EXPECT_EQ(sizeof(wchar_t), empty.get_name_list_size());
}

}  // namespace

// The tests of one call share one open of the file; a failed open answers the same way to each of them.
TEST(vd_shared_read, one_open_and_one_answer_per_scope) {
    scratch_dir dir;
    const std::wstring file = dir / L"content.txt";
    write_file(file, std::string("content"));
    {
        VD_shared_read shared(file.c_str());
        // Asking for the handle comes before adopt here, so the open made for this call is the one
        // that stays; the handle offered later does not replace it.
        const HANDLE first = shared.get();
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        EXPECT_EQ(shared.get(), first);
        shared.adopt(vd::unique_file(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                                 nullptr)));
        EXPECT_EQ(shared.get(), first);  // a file already asked for keeps its own open
    }
    {
        vd::unique_file view(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        // The raw value has to be taken before the move, which leaves view empty.
        const HANDLE adopted = view.get();
        VD_shared_read shared(file.c_str());
        // Adopted before the first get, the handle is used as it is and no open of its own takes
        // place.
        shared.adopt(std::move(view));
        EXPECT_EQ(shared.get(), adopted);
    }
    const std::wstring missing = dir / L"missing.txt";
    VD_shared_read shared(missing.c_str());
    EXPECT_EQ(shared.get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(shared.open_error(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The file now exists, so a second attempt to open it could succeed. Getting the failure again
    // shows that the first outcome is kept.
    write_file(missing, std::string("created meanwhile"));
    // Clearing the error first proves that the second get sets it anew; otherwise the value could
    // be left over from the first failure.
    SetLastError(0);
    EXPECT_EQ(shared.get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A call's new output file: created only where no file is, numbered beside a taken name, and gone again
// when discarded without touching the file that holds the wanted name.
TEST(vd_new_file, creates_where_none_is_and_discards_only_its_own) {
    scratch_dir dir;
    const VD_path wanted((dir / L"out.txt").c_str());
    {
        VD_new_file first;
        ASSERT_TRUE(first.create(wanted, GENERIC_WRITE | DELETE, 0));
        EXPECT_EQ(n(first.path()), n(wanted));
        first.keep();
    }
    std::vector<std::wstring> opened;
    {
        VD_new_file second;
        ASSERT_TRUE(second.create(wanted, GENERIC_WRITE | DELETE, 0, [&](const VD_path& name) {
            opened.push_back(name.get_string());
            return name;
        }));
        EXPECT_EQ(n(second.path()), n((dir / L"out (1).txt").c_str()));
        EXPECT_TRUE(testing_support::file_exists(dir / L"out (1).txt"));
        EXPECT_TRUE(second.discard());
    }
    EXPECT_EQ(opened, std::vector<std::wstring>{dir / L"out (1).txt"});
    EXPECT_FALSE(testing_support::file_exists(dir / L"out (1).txt"));
    EXPECT_TRUE(testing_support::file_exists(dir / L"out.txt"));
    {
        VD_new_file without_delete_access;  // discarded by name once its handle is closed
        ASSERT_TRUE(without_delete_access.create(wanted, GENERIC_WRITE, 0));
    }
    EXPECT_FALSE(testing_support::file_exists(dir / L"out (1).txt"));

    VD_new_file nowhere;
    EXPECT_FALSE(nowhere.create(VD_path((dir / L"no\\such.txt").c_str()), GENERIC_WRITE, 0));
    EXPECT_FALSE(nowhere);
}

TEST(vd_file_type, devices_are_told_from_files) {
    scratch_dir dir;
    write_file(dir / L"f.txt", std::string("f"));
    EXPECT_EQ(vd::kind_of((dir / L"f.txt").c_str()), vd::opened_kind::disk);
    EXPECT_EQ(vd::kind_of(dir.path().c_str()), vd::opened_kind::disk);
    EXPECT_EQ(vd::kind_of((dir / L"missing.txt").c_str()), vd::opened_kind::unopened);
    for (const std::wstring& device : {dir / L"NUL", dir / L"aux.txt", dir / L"nul.tar.gz", std::wstring(L"nul")})
        EXPECT_EQ(vd::kind_of(device.c_str()), vd::opened_kind::device) << testing_support::narrow(device);
}
