// The shell extension's own parts: its readers of the blocks a data object hands over (outside data),
// the scripted user, and the selection it reads from the module's data object.
#include "clipboard_formats.h"
#include "contract_refusal_support.h"
#include "hx_data_object.h"
#include "hx_shell_verbs.h"
#include "hx_shell_selection.h"
#include "hx_shell_user.h"
#include "registry_sandbox.h"
#include "vd_guid.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<BYTE>;

// A file-drop block: the header with the given list offset, the list right after the header.
bytes drop_block(const std::wstring& list, DWORD list_offset = 20, BOOL wide = TRUE) {
    // The list goes in exactly as given, embedded nulls included, and no terminator is added, so a
    // caller that wants a well-formed block must supply both the null after each name and the
    // empty name at the end.
    bytes b(sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
    DROPFILES h{};
    // The list is copied to byte 20 whatever offset is given, so any other value makes the header
    // disagree with the block: 4000 points past its end, 8 into the header itself.
    h.pFiles = list_offset;
    h.fWide = wide;
    memcpy(b.data(), &h, sizeof h);
    memcpy(b.data() + sizeof h, list.data(), list.size() * sizeof(wchar_t));
    return b;
}

// Only the first block is well formed; each of the others breaks one rule of the format and must
// be refused as a whole.
TEST(shell_selection, file_drop_reader_checks_the_block) {
    // The nulls are appended as characters because a wide string built from a literal stops at the
    // first null. The list is 8 + 1 + 8 + 1 + 1 = 19 characters, which makes a block of 20 + 38 =
    // 58 bytes.
    const std::wstring two = std::wstring(L"C:\\a.txt") + L'\0' + L"C:\\b.txt" + L'\0' + L'\0';
    const struct {
        const char* what;
        bytes block;
        size_t files;  // 0: refused
    } cases[] = {
        {"two names", drop_block(two), 2},
        {"no final empty name", drop_block(std::wstring(L"C:\\a.txt") + L'\0'), 0},
        {"name runs off the block", drop_block(L"C:\\a.txt"), 0},
        {"empty list", drop_block(std::wstring(2, L'\0')), 0},
        {"narrow names", drop_block(two, 20, FALSE), 0},
        {"list offset past the end", drop_block(two, 4000), 0},
        {"list offset inside the header", drop_block(two, 8), 0},
        {"header cut short", bytes(10), 0},
    };
    for (const auto& c : cases) {
        std::vector<std::wstring> files;
        EXPECT_EQ(c.files != 0, HX_shell_selection::parse_file_drop(c.block.data(), c.block.size(), files)) << c.what;
        // A refused block must also leave the vector empty, even when a complete name came before
        // the fault, as in the list without its final empty name.
        EXPECT_EQ(c.files, files.size()) << c.what;
    }
}

TEST(shell_selection, id_list_array_reader_checks_counts_offsets_and_lists) {
    // count 1, parent at 12 (the desktop: an empty list), child at 14 (one item that runs past the end).
    bytes damaged = {1, 0, 0, 0, 12, 0, 0, 0, 14, 0, 0, 0, 0, 0, 50, 0, 1, 2};
    std::vector<std::wstring> files;
    // The item at offset 14 claims 50 bytes, but only 4 of the block's 18 are left there.
    EXPECT_FALSE(HX_shell_selection::parse_id_list_array(damaged.data(), damaged.size(), files));
    // The count reads as 0x0FFFFFFF. With the parent's entry the offset table alone would take
    // 0x10000000 * 4 bytes, about 1 GB, in a block of 8.
    bytes huge_count = {0xFF, 0xFF, 0xFF, 0x0F, 4, 0, 0, 0};
    EXPECT_FALSE(HX_shell_selection::parse_id_list_array(huge_count.data(), huge_count.size(), files));
    // The child's offset, 12, leads to a valid empty list; the parent's, 200, lies outside the 14
    // bytes.
    bytes offset_out = {1, 0, 0, 0, 200, 0, 0, 0, 12, 0, 0, 0, 0, 0};
    EXPECT_FALSE(HX_shell_selection::parse_id_list_array(offset_out.data(), offset_out.size(), files));
    // Three bytes cannot hold even the 4-byte count.
    EXPECT_FALSE(HX_shell_selection::parse_id_list_array(damaged.data(), 3, files));

    std::wstring text;
    // The array has no null within its 4 bytes, so the reader must refuse it and not look for the
    // end beyond the block.
    const wchar_t unterminated[] = {L'C', L':'};
    EXPECT_FALSE(HX_shell_selection::parse_text(reinterpret_cast<const BYTE*>(unterminated), sizeof unterminated, text));
}

TEST(shell_selection, reads_files_and_target_from_the_modules_data_object) {
    testing_support::com_scope com;
    register_clipboard_formats();
    testing_support::scratch_dir dir;
    const std::wstring a = dir / L"a.txt", b = dir / L"b c.txt", target = dir / L"a.vda";
    testing_support::write_file(a, std::string("1"));
    testing_support::write_file(b, std::string("2"));
    vd::com_ptr<HX_data_object> data(new HX_data_object());
    data->add_file(a.c_str());
    data->add_file(b.c_str());
    HX_shell_selection selection;
    ASSERT_HR(S_OK, selection.read(data.get()));
    ASSERT_EQ(2u, selection.files().size());
    // Files come back in the order they were added. Case is ignored, as Windows ignores it in
    // paths.
    EXPECT_EQ(0, _wcsicmp(a.c_str(), selection.files()[0].c_str()));
    EXPECT_EQ(0, _wcsicmp(b.c_str(), selection.files()[1].c_str()));
    EXPECT_TRUE(selection.target().empty());
    data->set_target(VD_path(target.c_str()));
    // The same selection object is read again, so a second read has to pick up the target set
    // since the first.
    ASSERT_HR(S_OK, selection.read(data.get()));
    EXPECT_EQ(target, selection.target());
    EXPECT_HR(E_INVALIDARG, selection.read(nullptr));
}

// The steps build on one another: answers are stored per verb, a later one replaces the earlier,
// and cancel is also what ask gives when the value is absent or unreadable.
TEST(shell_user, scripted_answers_per_verb) {
    testing_support::registry_sandbox user(HKEY_CURRENT_USER);
    const wchar_t verb[] = L"QorlexEncrypt";
    EXPECT_EQ(HX_shell_answer::kind::cancel, HX_shell_user::ask(verb).what) << "no answer at all";

    const GUID key = *VD_guid(L"{0D3C1F22-9A41-4C5B-8E7A-1B2C3D4E5F60}").get_guid();
    ASSERT_EQ(ERROR_SUCCESS, HX_shell_user::set_key(verb, key));
    HX_shell_answer answer = HX_shell_user::ask(verb);
    ASSERT_EQ(HX_shell_answer::kind::key, answer.what);
    EXPECT_TRUE(IsEqualGUID(key, answer.key_id));

    ASSERT_EQ(ERROR_SUCCESS, HX_shell_user::set_password(L"QorlexEncryptToExe", L"s\u00e9cret pass"));
    answer = HX_shell_user::ask(L"QorlexEncryptToExe");
    ASSERT_EQ(HX_shell_answer::kind::password, answer.what);
    EXPECT_STREQ(L"s\u00e9cret pass", answer.password.get_string());
    // The registry holds the password protected, never its text.
    const std::string stored = [] {
        HKEY k = nullptr;
        BYTE buffer[4096];
        DWORD size = sizeof buffer;
        RegOpenKeyExW(HKEY_CURRENT_USER, HX_shell_user::key_path, 0, KEY_QUERY_VALUE, &k);
        RegQueryValueExW(k, L"QorlexEncryptToExe", nullptr, nullptr, buffer, &size);
        RegCloseKey(k);
        // RegQueryValueExW has set size to the length of the value, so the string covers the
        // stored bytes, zeros included.
        return std::string(reinterpret_cast<char*>(buffer), size);
    }();
    // The search is for the UTF-16 bytes of the text, 11 characters or 22 bytes, without the
    // terminator.
    const std::wstring clear = L"s\u00e9cret pass";
    EXPECT_EQ(std::string::npos,
              stored.find(std::string(reinterpret_cast<const char*>(clear.data()), clear.size() * 2)));

    ASSERT_EQ(ERROR_SUCCESS, HX_shell_user::set_cancel(verb));
    EXPECT_EQ(HX_shell_answer::kind::cancel, HX_shell_user::ask(verb).what);
    user.set_string(HX_shell_user::key_path, verb, L"not a key");
    EXPECT_EQ(HX_shell_answer::kind::cancel, HX_shell_user::ask(verb).what);
    ASSERT_EQ(ERROR_SUCCESS, HX_shell_user::clear(verb));
    EXPECT_EQ(HX_shell_answer::kind::cancel, HX_shell_user::ask(verb).what);
}


// Child: creates the handler as the module does and makes one call its contract with the module does
// not hold: "query" builds the menu, "position" invokes a verb by its menu position, "verb" one that is
// not among the four. The handler ends the process before the call returns.
int call_unlisted_shell(int argc, wchar_t** argv) {
    // The exit codes tell the failures apart: 10 for a missing argument, 11 for a handler that
    // could not be created, 0 for a call that returned.
    if (argc < 1) return 10;
    testing_support::com_scope com;
    vd::com_ptr<IContextMenu> menu;
    if (FAILED(CoCreateInstance(CLSID_hx_shell_extension, nullptr, CLSCTX_INPROC_SERVER, IID_IContextMenu,
                                menu.put_void())))
        return 11;
    const std::wstring what = argv[0];
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    if (what == L"query") {
        menu->QueryContextMenu(nullptr, 0, 1, 10, 0);
    } else if (what == L"position") {
        // A verb pointer whose high word is zero is read as a menu position, here the first item,
        // and not as a string.
        info.lpVerb = MAKEINTRESOURCEA(0);
        menu->InvokeCommand(&info);
    } else {
        info.lpVerb = "QorlexFormatDisk";
        menu->InvokeCommand(&info);
    }
    return 0;
}
// The role name must match the one passed to start_child below.
const testing_support::child_role unlisted_shell_role(L"call_unlisted_shell", call_unlisted_shell);

TEST(shell_extension, a_call_outside_the_modules_contract_ends_the_process) {
    for (const wchar_t* what : {L"query", L"position", L"verb"}) {
        SCOPED_TRACE(testing_support::narrow(what));
        // Each call needs a process of its own, because a refusal ends the process it happens in
        // and would take the test run with it.
        vd::unique_handle child = testing_support::start_child(L"call_unlisted_shell", what);
        ASSERT_TRUE(child.valid());
        EXPECT_EQ(testing_support::wait_child(child.get(), 30000), testing_support::refused_exit_code);
    }
}
}  // namespace
