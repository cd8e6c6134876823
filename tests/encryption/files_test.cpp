// File classification on real files, and the reparse walk over a scripted file system.
#include "hx_files.h"
#include "hx_files_reparse.h"
#include "hx_folder_encryption_file.h"
#include "test_support.h"

#include <cstring>
#include <map>
#include <string>

namespace {

using testing_support::narrow;
using testing_support::scratch_dir;
using testing_support::write_file;

// The length is given because the marker's sixteenth byte is a null. Built from the literal alone,
// the string would stop at 15 characters and the cases below would test a shorter marker.
const std::string k_magic("WTPXMAGIC010702\0", 16);

TEST(files_exclusion, names_extensions_attributes_and_self_extractors) {
    scratch_dir dir;
    struct {
        const wchar_t* name;
        std::string content;
        // Zero leaves the file with whatever attributes its creation gave it.
        DWORD attributes;
        bool excluded;
    } cases[] = {
        {L".hxkey", "KeyUid:x\r\n", 0, true},
        {L"DESKTOP.INI", "", 0, true},
        {L"driver.SYS", "", 0, true},
        {L"shortcut.lnk", "", 0, true},
        {L"keys.sks", "", 0, true},
        {L"music.library-ms", "", 0, true},
        {L"site.URL", "", 0, true},
        {L"notes.sys.txt", "", 0, false},
        {L"plain.txt", "text", 0, false},
        {L"noextension", "text", 0, false},
        {L"system.dat", "text", FILE_ATTRIBUTE_SYSTEM, true},
        {L"Thumbs.db", "text", FILE_ATTRIBUTE_SYSTEM, false},
        {L"thumbs.DB", "text", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN, false},
        {L"hidden.txt", "text", FILE_ATTRIBUTE_HIDDEN, false},
        {L"tiny.exe", k_magic.substr(0, 15), 0, false},
        {L"exact.exe", k_magic, 0, true},
        {L"archive.EXE", std::string(100000, 'M') + k_magic, 0, true},
        {L"program.exe", std::string(100000, 'M'), 0, false},
        {L"almost.exe", std::string(100, 'M') + k_magic.substr(0, 15) + "X", 0, false},
        {L"magic.txt", k_magic, 0, false},
    };
    for (const auto& c : cases) {
        const std::wstring path = dir / c.name;
        write_file(path, c.content);
        if (c.attributes) {
            // Fatal, because the expected answer of such a case depends on the attribute being in
            // place.
            ASSERT_TRUE(SetFileAttributesW(path.c_str(), c.attributes));
        }
        // The self-extractor cases differ only in the tail: archive.EXE has the 16 marker bytes
        // after 100000 others and is excluded, while almost.exe has 15 of them and then X in place
        // of the null. tiny.exe is one byte too short to hold the marker, and magic.txt holds all
        // of it under an extension for which it does not count.
        EXPECT_EQ(c.excluded, HX_files::should_be_excluded_from_encryption(path.c_str())) << narrow(c.name);
    }
    // Names decide without the file; a missing ".exe" is simply not excluded.
    EXPECT_TRUE(HX_files::should_be_excluded_from_encryption(L".."));
    // A whole path ending in a dot gets the same answer as the bare name above, so the last
    // component decides.
    EXPECT_TRUE(HX_files::should_be_excluded_from_encryption((dir / L".").c_str()));
    EXPECT_FALSE(HX_files::should_be_excluded_from_encryption((dir / L"missing.exe").c_str()));
}

TEST(files_marker, status_from_the_entries) {
    scratch_dir dir;
    const std::wstring path = dir / L".hxkey";
    struct {
        const char* what;
        std::string text;
        // S_OK means the file marks its folder, by a key id or by NoEncryption with the exact
        // value 1. S_FALSE means it was read but holds no such entry.
        HRESULT status;
    } cases[] = {
        {"key", "KeyUid:{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\r\n\x1A", S_OK},
        {"key, name in other case", "keyuid:{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\r\n\x1A", S_OK},
        {"key after other entries", "Owner:me\r\nKeyUid:{X}\r\n\x1A", S_OK},
        {"no encryption 1", "NoEncryption:1\r\n\x1A", S_OK},
        {"no encryption 01", "NoEncryption:01\r\n\x1A", S_FALSE},
        {"no encryption true", "NoEncryption:true\r\n\x1A", S_FALSE},
        {"no encryption 0", "NoEncryption:0\r\n\x1A", S_FALSE},
        {"no key id", "Owner:me\r\n\x1A", S_FALSE},
        {"empty file", "", S_FALSE},
        {"key value not ended by CR", "KeyUid:{X}", S_FALSE},
        {"key value cut by 0x1A", "KeyUid:{X}\x1A\r\n", S_FALSE},
        {"entry after the end mark", "Owner:me\r\n\x1AKeyUid:{X}\r\n", S_FALSE},
        {"line without a colon runs into the next name", "garbage\r\nKeyUid:{X}\r\n\x1A", S_FALSE},
        {"longer name", "KeyUidX:{X}\r\n\x1A", S_FALSE},
    };
    for (const auto& c : cases) {
        // All cases share one path, so each write has to replace the previous text completely; the
        // empty case would otherwise still see an entry.
        write_file(path, c.text);
        // A name runs up to the next colon: after a line "garbage" the name read is "garbage", CR,
        // LF, "KeyUid", which matches nothing. A value counts only if its CR comes before the
        // first 0x1A, since reading stops at that byte.
        EXPECT_EQ(c.status, HX_files::is_marker_file(path.c_str())) << c.what;
    }
}

TEST(files_marker, size_limit_and_unreadable_files) {
    scratch_dir dir;
    const std::wstring path = dir / L".hxkey";
    std::string text = "KeyUid:{X}\r\n\x1A";
    // The 13 bytes of text are padded to exactly the largest accepted size. The blanks lie behind
    // the 0x1A end mark, so they add length without touching the entries.
    text.resize(4096, ' ');
    write_file(path, text);
    EXPECT_HR(S_OK, HX_files::is_marker_file(path.c_str()));
    // One more blank makes 4097 bytes. The entry is still intact, so only the size can change the
    // answer.
    text.push_back(' ');
    write_file(path, text);
    // A file over the limit gives a failure code, not S_FALSE, so callers can tell it from a file
    // that is merely no marker. The cast is needed because the literal is unsigned and HRESULT is
    // signed.
    EXPECT_EQ(static_cast<HRESULT>(0x80070570), HX_files::is_marker_file(path.c_str()));
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), HX_files::is_marker_file((dir / L"missing").c_str()));
    // Here the folder is missing too, and the system's different error code must come through
    // unchanged.
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), HX_files::is_marker_file((dir / L"none\\.hxkey").c_str()));
}

// Returns a copy, so a result stays valid when a later set_value changes the object's text. The
// check inside is not fatal because gtest's fatal assertions need a function returning void.
std::string text_of(HX_folder_encryption_file& file) {
    const char* text = nullptr;
    size_t length = 0;
    EXPECT_HR(S_OK, file.get_text(&text, &length));
    return std::string(text, length);
}

TEST(folder_encryption_file, set_value_puts_the_entry_first_and_keeps_the_others) {
    const std::string original = "Owner:me\r\nKeyUid:{OLD}\r\nNoEncryption:0\r\n\x1A";
    HX_folder_encryption_file file(original.data(), original.size());
    EXPECT_EQ(original, text_of(file));

    // The name matches without regard to case, so the old KeyUid entry goes. The new entry moves
    // to the front and takes the caller's spelling, "keyuid".
    EXPECT_HR(S_OK, file.set_value(L"keyuid", L"{NEW}"));
    EXPECT_EQ("keyuid:{NEW}\r\nOwner:me\r\nNoEncryption:0\r\n\x1A", text_of(file));
    VD_string value;
    ASSERT_HR(S_OK, file.get_value(L"KEYUID", value));
    EXPECT_STREQ(L"{NEW}", value.get_string());

    // A null value removes the entry; the lookup below then fails with E_FAIL instead of giving an
    // empty string.
    EXPECT_HR(S_OK, file.set_value(L"Owner", nullptr));
    EXPECT_EQ("keyuid:{NEW}\r\nNoEncryption:0\r\n\x1A", text_of(file));
    EXPECT_HR(E_FAIL, file.get_value(L"Owner", value));

    // An empty value is an entry; an empty text gets one.
    EXPECT_HR(S_OK, file.set_value(L"NoEncryption", L""));
    // The entry with an empty value is found and succeeds, unlike the removed Owner above.
    ASSERT_HR(S_OK, file.get_value(L"NoEncryption", value));
    EXPECT_STREQ(L"", value.get_string());
    // A null pointer with length 0 is accepted as an empty text. set_value then supplies the line
    // end and the 0x1A end mark that were not there.
    HX_folder_encryption_file empty(nullptr, 0);
    EXPECT_HR(S_OK, empty.set_value(L"KeyUid", L"{K}"));
    EXPECT_EQ("KeyUid:{K}\r\n\x1A", text_of(empty));
}

// A scripted file system for the walk: attributes and targets by path.
class scripted_source : public HX_reparse_source {
public:
    // Keys are compared exactly, including letter case and trailing backslashes, so a script must
    // spell paths the way the walk asks for them.
    std::map<std::wstring, DWORD> attributes_of;
    std::map<std::wstring, std::wstring> targets;
    // A path below a link exists through it, as on a real volume.
    DWORD attributes(const VD_path& path) override {
        // Recorded paths answer first, so a link reports its own reparse attribute and is not
        // treated as something below another link.
        auto it = attributes_of.find(path.get_string());
        if (it != attributes_of.end()) return it->second;
        for (const auto& [link, target] : targets) {
            // The separator check keeps C:\data\mount from claiming C:\data\mountain. The length
            // check comes first so that the index stays inside the path.
            const std::wstring p = path.get_string();
            if (p.size() > link.size() && p.compare(0, link.size(), link) == 0 && p[link.size()] == L'\\')
                return FILE_ATTRIBUTE_NORMAL;
        }
        // The same answer GetFileAttributesW gives for a path that does not exist.
        return INVALID_FILE_ATTRIBUTES;
    }
    bool target(const VD_path& path, std::wstring& target) override {
        auto it = targets.find(path.get_string());
        if (it == targets.end()) return false;
        target = it->second;
        return true;
    }
    void folder(const std::wstring& p) { attributes_of[p] = FILE_ATTRIBUTE_DIRECTORY; }
    // Fills both maps together, because the walk needs the reparse attribute to notice a link and
    // the target to follow it.
    void link(const std::wstring& p, const std::wstring& target) {
        attributes_of[p] = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
        targets[p] = target;
    }
};

// In the cases below, answer 0 comes with the path as it was given, 1 with a path reached through
// links, and 2 with a path from which the container folder was removed.
struct walk_result {
    int answer;
    std::wstring out;
};

walk_result walk(HX_reparse_source& source, const wchar_t* path, const VD_string& container = VD_string(L""),
                 int flag = 0) {
    // A new walk for each call, so no state passes from one case to the next. The bound is the
    // product's own constant, which the cycle test relies on to finish.
    HX_reparse_walk w(source, container, L"test", HX_files::max_reparse_repetitions);
    VD_path out;
    const int answer = w.resolve(VD_path(path), flag, out);
    // A null string is turned into an empty one, since building a std::wstring from null is
    // undefined.
    return {answer, out.get_string() ? out.get_string() : L""};
}

TEST(files_reparse, container_folder_resolution) {
    // Nothing exists in this source, so an answer of 2 can only come from the text of the path.
    scripted_source none;
    const VD_string container(L"RM Container");
    struct {
        const wchar_t* path;
        int answer;
        const wchar_t* out;
    } cases[] = {
        {L"E:\\RM Container\\report.txt", 2, L"E:\\report.txt"},
        {L"E:\\rm container\\sub\\report.txt", 2, L"E:\\sub\\report.txt"},
        {L"E:\\RM Container", 2, L"E:\\"},
        {L"E:\\RM Container\\", 2, L"E:\\"},
        // A sibling that merely begins with the name, other places and shorter paths are not inside.
        {L"E:\\RM Containers\\x", 0, L"E:\\RM Containers\\x"},
        {L"E:\\other\\RM Container\\x", 0, L"E:\\other\\RM Container\\x"},
        {L"\\\\server\\RM Container\\x", 0, L"\\\\server\\RM Container\\x"},
        {L"E:\\RM", 0, L"E:\\RM"},
        {L"", 0, L""},
    };
    for (const auto& c : cases) {
        // For example, E:\rm container\sub\report.txt matches despite its letter case, because the
        // folder lies directly below the drive's root. Taking that one component out leaves
        // E:\sub\report.txt.
        const walk_result r = walk(none, c.path, container);
        EXPECT_EQ(c.answer, r.answer) << narrow(c.path);
        EXPECT_EQ(std::wstring(c.out), r.out) << narrow(c.path);
    }
    // Flag 1 skips the container test; an empty container name never applies.
    EXPECT_EQ(0, walk(none, L"E:\\RM Container\\x", container, 1).answer);
    EXPECT_EQ(0, walk(none, L"E:\\RM Container\\x").answer);
}

TEST(files_reparse, walk_follows_links_with_their_tails) {
    scripted_source fs;
    fs.folder(L"C:\\data");
    fs.link(L"C:\\data\\mount", L"\\\\?\\D:\\real");
    fs.folder(L"D:\\real");
    // The trailing backslash must not end up doubled when the tail is appended.
    fs.link(L"C:\\data\\rel", L"..\\elsewhere\\");
    // This target itself leads through a link, so one replacement is not enough.
    fs.link(L"C:\\data\\chain", L"C:\\data\\mount\\inner");
    fs.link(L"C:\\data\\root", L"\\\\?\\E:\\");
    fs.link(L"C:\\data\\vol", L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\");
    fs.link(L"C:\\data\\unc", L"\\\\?\\UNC\\server\\share");
    fs.attributes_of[L"C:\\data\\plain.txt"] = FILE_ATTRIBUTE_NORMAL;
    fs.link(L"F:\\", L"\\\\?\\G:\\");
    // Makes F:\x an ordinary folder, so the only possible link on its path is the root.
    fs.folder(L"F:\\x");
    struct {
        const wchar_t* path;
        int answer;
        const wchar_t* out;
    } cases[] = {
        {L"C:\\data\\mount\\sub\\file.txt", 1, L"D:\\real\\sub\\file.txt"},
        {L"C:\\data\\mount", 1, L"D:\\real"},
        // A relative target is relative to the folder that holds the link, whatever lies below it.
        {L"C:\\data\\rel\\a\\b.txt", 1, L"C:\\elsewhere\\a\\b.txt"},
        {L"C:\\data\\chain\\x.txt", 1, L"D:\\real\\inner\\x.txt"},
        {L"C:\\data\\root", 1, L"E:\\"},
        {L"C:\\data\\vol\\f", 1, L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\f"},
        {L"C:\\data\\unc\\f", 1, L"\\\\server\\share\\f"},
        {L"C:\\data\\plain.txt", 0, L"C:\\data\\plain.txt"},
        {L"C:\\nowhere\\x", 0, L"C:\\nowhere\\x"},
        // A drive's root is never taken for a reparse point, even when it reports one.
        {L"F:\\x", 0, L"F:\\x"},
    };
    for (const auto& c : cases) {
        // chain\x.txt takes two rounds: first C:\data\mount\inner\x.txt, then D:\real\inner\x.txt.
        // For rel\a\b.txt the ".." starts from C:\data, which gives C:\elsewhere, and the tail
        // a\b.txt follows.
        const walk_result r = walk(fs, c.path);
        EXPECT_EQ(c.answer, r.answer) << narrow(c.path);
        EXPECT_EQ(std::wstring(c.out), r.out) << narrow(c.path);
    }
}

TEST(files_reparse, cycles_end_at_the_bound_with_nothing_resolved) {
    scripted_source fs;
    fs.link(L"C:\\a", L"C:\\b");
    fs.link(L"C:\\b", L"C:\\a");
    // This link grows with each round: C:\self\deeper, then C:\self\deeper\deeper. No path
    // repeats, so looking for one already seen would not end the walk; a bound does.
    fs.link(L"C:\\self", L"C:\\self\\deeper");
    for (const wchar_t* path : {L"C:\\a\\file", L"C:\\self"}) {
        const walk_result r = walk(fs, path);
        EXPECT_EQ(0, r.answer) << narrow(path);
        // The caller gets back the path it passed in, not the place where the walk gave up.
        EXPECT_EQ(std::wstring(path), r.out);
    }
}

// Builds the bytes Windows returns for a reparse point: an 8-byte header, the name offsets and
// lengths, then the substitute name without a terminator. The print name and a symbolic link's
// flags stay zero, even for the relative case. For a link to C:\t the name takes 8 bytes, so the
// buffer has 8 + 12 + 8 = 28.
std::string reparse_buffer(unsigned long tag, const std::wstring& substitute) {
    const bool symlink = tag == HX_reparse_data::tag_symlink;
    // A symbolic link has four bytes of flags between the name fields and the names; a mount point
    // has none.
    const size_t names_at = symlink ? 12 : 8;
    const size_t bytes = substitute.size() * 2;
    std::string b(8 + names_at + bytes, '\0');
    // Writes a 16-bit value with the low byte first, as the format stores it.
    auto put16 = [&](size_t at, size_t v) { b[at] = static_cast<char>(v & 0xFF); b[at + 1] = static_cast<char>(v >> 8); };
    put16(0, tag & 0xFFFF);
    put16(2, tag >> 16);
    // This length does not count the 8-byte header.
    put16(4, names_at + bytes);
    put16(8, 0);
    put16(10, bytes);
    memcpy(&b[8 + names_at], substitute.data(), bytes);
    return b;
}

TEST(files_reparse, reparse_data_and_what_each_variant_follows) {
    // The flag separates the two variants: with true, mount points are not followed and symbolic
    // links still are.
    HX_reparse_file_system system(L"test", false), user(L"test", true);
    struct {
        const char* what;
        std::string buffer;
        const wchar_t* system_target;  // null: none
        const wchar_t* user_target;
    } cases[] = {
        {"mount point", reparse_buffer(HX_reparse_data::tag_mount_point, L"\\??\\D:\\real\\"), L"\\\\?\\D:\\real\\", nullptr},
        {"volume mount point", reparse_buffer(HX_reparse_data::tag_mount_point, L"\\??\\Volume{1}\\"), L"\\\\?\\Volume{1}\\", nullptr},
        {"absolute link", reparse_buffer(HX_reparse_data::tag_symlink, L"\\??\\C:\\target"), L"\\\\?\\C:\\target", L"\\\\?\\C:\\target"},
        {"relative link", reparse_buffer(HX_reparse_data::tag_symlink, L"..\\target"), L"..\\target", L"..\\target"},
        {"other tag", reparse_buffer(0x80000017, L"x"), nullptr, nullptr},
    };
    for (const auto& c : cases) {
        HX_reparse_data data;
        // Parsing succeeds for the unknown tag as well; it is target_of that declines to follow
        // it.
        ASSERT_TRUE(data.parse(c.buffer.data(), c.buffer.size())) << c.what;
        std::wstring target;
        EXPECT_EQ(c.system_target != nullptr, system.target_of(data, target)) << c.what;
        if (c.system_target) {
            EXPECT_EQ(std::wstring(c.system_target), target) << c.what;
        }
        // Without this, the system variant's result could satisfy the check on the user variant.
        target.clear();
        EXPECT_EQ(c.user_target != nullptr, user.target_of(data, target)) << c.what;
        if (c.user_target) {
            EXPECT_EQ(std::wstring(c.user_target), target) << c.what;
        }
    }
    // Names that point outside the buffer are refused.
    const std::string good = reparse_buffer(HX_reparse_data::tag_symlink, L"C:\\t");
    HX_reparse_data data;
    // Seven bytes cannot hold even the 8-byte header.
    EXPECT_FALSE(data.parse(good.data(), 7));
    // 26 bytes remain, while the header and the name length still describe 28.
    EXPECT_FALSE(data.parse(good.data(), good.size() - 2));
    std::string long_name = good;
    // Raises the name's length from 8 to 100 bytes, far beyond the 28 of the buffer.
    long_name[10] = 100;
    EXPECT_FALSE(data.parse(long_name.data(), long_name.size()));
    std::string odd = good;
    // A name offset of 1 pushes the end of the 8-byte name one byte past the buffer.
    odd[8] = 1;
    EXPECT_FALSE(data.parse(odd.data(), odd.size()));
}

TEST(files_reparse, real_file_system_answers_cleanly) {
    scratch_dir dir;
    const std::wstring file = dir / L"plain.txt";
    write_file(file, "x");
    VD_path out;
    // Answer 0 also requires that no folder above the scratch directory is itself a link.
    EXPECT_EQ(0, HX_files::resolve_reparse_point(VD_path(file.c_str()), 0, out));
    EXPECT_EQ(file, std::wstring(out.get_string()));
    EXPECT_EQ(0, HX_files::resolve_reparse_point_for_user(VD_path((dir / L"missing\\x").c_str()), 0, out));
    EXPECT_EQ(0, HX_files::resolve_reparse_point(VD_path(L""), 0, out));

    // Wine shows a host symbolic link (Z:\bin on a merged-/usr system) as a reparse point but cannot
    // read its target: the walk then resolves nothing.
    const DWORD attributes = GetFileAttributesW(L"Z:\\bin");
    // INVALID_FILE_ATTRIBUTES has every bit set, the reparse bit included, so it has to be ruled
    // out first.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "no host link shown as a reparse point";
    // Both functions have the same signature, which lets one list hold pointers to both.
    for (auto resolve : {&HX_files::resolve_reparse_point, &HX_files::resolve_reparse_point_for_user}) {
        EXPECT_EQ(0, resolve(VD_path(L"Z:\\bin\\ls"), 0, out));
        EXPECT_STREQ(L"Z:\\bin\\ls", out.get_string());
    }
}

TEST(files_client_database, path_under_the_common_application_data) {
    VD_path common(CSIDL_COMMON_APPDATA, false);
    // Fatal, because the paths below are built from this string.
    ASSERT_FALSE(common.is_empty());
    std::wstring database = std::wstring(common.get_string()) + L"\\Halvorn\\KLD\\KldClientDb.db";
    EXPECT_TRUE(HX_files::is_client_database(database.c_str()));
    // Upper-cases the folders as well as the file name, so the comparison must ignore case over
    // the whole path.
    for (auto& c : database) c = towupper(c);
    EXPECT_TRUE(HX_files::is_client_database(database.c_str()));
    EXPECT_FALSE(HX_files::is_client_database((std::wstring(common.get_string()) + L"\\Halvorn\\KLD\\Other.db").c_str()));
    // The file name alone is not enough without its folder, and null answers false.
    EXPECT_FALSE(HX_files::is_client_database(L"KldClientDb.db"));
    EXPECT_FALSE(HX_files::is_client_database(nullptr));
}

}  // namespace
