// The trace log against the real trace file of a prefix of its own (the switch is machine-wide, so no
// other suite may trace into the same file): line formats, masking, the registry switch and its
// refresh, byte-order marks, line prefixes, last-error preservation, and several writing processes.
#include "test_support.h"
#include "vd_module.h"
#include "vd_sync.h"
#include "vd_trace.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using testing_support::narrow;
using testing_support::start_child;
using testing_support::wait_child;

constexpr wchar_t k_switch_key[] = L"Software\\Halvorn\\Telvani\\Logging";
constexpr wchar_t k_switch_value[] = L"EnableUserModeTrace";
// Sleeping this long must carry a process past the time for which it keeps an old reading of the
// switch, and also past the time after a timed-out mutex wait in which lines only try the mutex. A
// shorter value would let the tests below write too early and see the old state.
constexpr DWORD k_refresh_wait_ms = 3300;

// GetTempPathW ends its result with a backslash, so the name is appended directly.
std::wstring trace_file() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + L"TraceFile.vd";
}

// The file as UTF-16 text; *bom tells whether it began with FF FE (which is then not part of the text).
std::wstring read_trace(bool* bom = nullptr) {
    const std::string bytes = testing_support::read_file(trace_file());
    // The casts matter where char is signed: a plain char holding FF compares as -1 and would
    // never equal 0xFF.
    const bool has_bom = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                         static_cast<unsigned char>(bytes[1]) == 0xFE;
    if (bom) *bom = has_bom;
    const size_t skip = has_bom ? 2 : 0;
    // The division drops an odd last byte: 9 bytes with a mark give (9 - 2) / 2 = 3 characters,
    // and 6 bytes are copied from offset 2. An empty file gives an empty text.
    std::wstring text((bytes.size() - skip) / 2, L'\0');
    memcpy(text.data(), bytes.data() + skip, text.size() * 2);
    return text;
}

// For a line without a recognised prefix, pid stays 0, prefixed stays false and text holds the
// whole line, so a test can still print what it found.
struct trace_line {
    DWORD pid = 0;
    std::wstring text;  // after the writer's prefix, without the line feed
    bool prefixed = false;
};

// Splits the file into lines and takes each line's "HH:MM:SS [pid] " prefix apart.
std::vector<trace_line> trace_lines() {
    std::vector<trace_line> out;
    const std::wstring all = read_trace();
    size_t start = 0;
    while (start < all.size()) {
        // A last line without a line feed is kept as well: for "a\nb" the first pass takes "a" and
        // moves start to 2, the second finds no line feed, takes "b" and sets start to the size,
        // which ends the loop.
        size_t lf = all.find(L'\n', start);
        const std::wstring raw = all.substr(start, lf == std::wstring::npos ? std::wstring::npos : lf - start);
        start = lf == std::wstring::npos ? all.size() : lf + 1;
        trace_line line;
        int h, m, s, used = 0;
        unsigned long pid = 0;
        // swscanf already returns 4 once the pid is read, even if "]" does not follow; only used >
        // 0 proves that the scan got as far as %n. A blank in the format also matches no blank at
        // all, and %2d accepts one digit, so the two character checks insist on the exact layout.
        // For "12:34:56 [789] text", used is 15 and the text starts there.
        if (swscanf(raw.c_str(), L"%2d:%2d:%2d [%lu] %n", &h, &m, &s, &pid, &used) == 4 && used > 0 &&
            raw[2] == L':' && raw[used - 1] == L' ') {
            line.prefixed = true;
            line.pid = pid;
            line.text = raw.substr(static_cast<size_t>(used));
        } else {
            line.text = raw;
        }
        out.push_back(line);
    }
    return out;
}

// For tests in which this process is the only writer. The checks are non-fatal, so a bad line is
// reported and still returned, and the indexes of the lines after it stay right.
std::vector<std::wstring> own_texts() {
    std::vector<std::wstring> out;
    for (const auto& l : trace_lines()) {
        EXPECT_TRUE(l.prefixed) << narrow(l.text);
        EXPECT_EQ(GetCurrentProcessId(), l.pid) << narrow(l.text);
        out.push_back(l.text);
    }
    return out;
}

// Must be called on the thread that writes the line, because it takes the current thread id. Ids
// are padded to four places, so thread 12 appears as "T:  12 ".
std::wstring ids() {
    wchar_t buf[64];
    _snwprintf(buf, 64, L"P:%4d,T:%4d ", static_cast<int>(GetCurrentProcessId()), static_cast<int>(GetCurrentThreadId()));
    return buf;
}

// A failed ASSERT leaves just this function; the calling test is marked as failed but runs on.
void set_switch(HKEY hive, const wchar_t* subkey_prefix, DWORD type, const void* data, DWORD size) {
    std::wstring path = std::wstring(subkey_prefix) + k_switch_key;
    vd::unique_hkey key;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(hive, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), k_switch_value, 0, type, static_cast<const BYTE*>(data), size));
}
void set_switch(DWORD value) { set_switch(HKEY_CURRENT_USER, L"", REG_DWORD, &value, 4); }
// Removes the value from both hives the tests use and leaves the keys in place. The results are
// ignored because a value that is not there is already the wanted state.
void clear_switches() {
    for (const wchar_t* hive : {L"", L".Default\\"}) {
        const std::wstring path = std::wstring(hive) + k_switch_key;
        RegDeleteKeyValueW(*hive ? HKEY_USERS : HKEY_CURRENT_USER, path.c_str(), k_switch_value);
    }
}

// Every test starts from a missing file with tracing on; the first write of the process reads the
// switch at once.
class trace : public ::testing::Test {
protected:
    void SetUp() override {
        set_switch(1);
        DeleteFileW(trace_file().c_str());
    }
};

// ---------------------------------------------------------------------------------------------------
// Children: a fresh process reads the switch on its first write. Markers are single words.

int write_marker(int argc, wchar_t** argv) {
    // argv holds the role's own arguments, so the marker is argv[0]. The non-zero exit code makes
    // the check in child_traced fail when it is missing.
    if (argc < 1) return 10;
    // The line feed is added here; child_traced looks for the marker together with it, so a marker
    // that is just the beginning of a longer one does not match.
    VD_trace::write((std::wstring(argv[0]) + L"\n").c_str());
    return 0;
}
const testing_support::child_role write_marker_role(L"write_marker", write_marker);

// Every operation, with the caller's last error checked around each; exit code 0 when all kept it.
int keep_last_error() {
    int failures = 0;
    // The value is set right before the operation and read right after it, with no other call
    // between that could change it. An operation that lets an inner API call overwrite the last
    // error therefore counts as one failure.
    auto check = [&](auto&& op) {
        SetLastError(0x12345);
        op();
        if (GetLastError() != 0x12345) ++failures;
    };
    const IID iid = IID_IUnknown;
    check([] { VD_trace::enter(L"DllMain"); });
    check([] { VD_trace::enter(L"C::m", 0, L"%s %d", L"x", 5); });
    check([] { VD_trace::message(L"C::m", L"text %d\n", 1); });
    check([] { VD_trace::message(L"DllMain", L"text\n"); });
    check([] { VD_trace::error(L"C::m", 0x80070005); });
    check([] { VD_trace::error(L"C::m", 0x00500002); });
    check([] { VD_trace::last_error(L"C::m"); });
    check([&] { VD_trace::interface_request(L"C::QueryInterface", 0, &iid); });
    check([] { VD_trace::add_ref(L"C::AddRef", nullptr, 0); });
    check([] { VD_trace::release(L"C::Release", nullptr, 1); });
    check([] { VD_trace::write(L"plain\n"); });
    check([] { VD_trace::write(nullptr); });
    // The inner error line when the module cannot be named keeps the caller's value too.
    set_module_instance(reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x10)));
    check([] { VD_trace::enter(L"DllMain"); });
    // keep_last_error also runs inside the test process, so the handle must go back to null.
    // Otherwise later tests that expect the executable's name in front of DllMain would get the
    // error line instead.
    set_module_instance(nullptr);
    return failures;
}
int keep_last_error_role_main(int, wchar_t**) { return keep_last_error(); }
const testing_support::child_role keep_last_error_role(L"keep_last_error", keep_last_error_role_main);

// Lines from several processes at once: whole texts of one and of two lines.
int busy_writer(int argc, wchar_t** argv) {
    if (argc < 2) return 10;
    const int count = _wtoi(argv[1]);
    // Each tenth text holds two lines. With a count of 250 that is i = 0, 10, ... 240, so 25 pairs
    // and 225 single lines: 25 * 2 + 225 = 275 lines.
    for (int i = 0; i < count; ++i) {
        wchar_t text[160];
        if (i % 10 == 0)
            _snwprintf(text, 160, L"%s pair %d a\n%s pair %d b\n", argv[0], i, argv[0], i);
        else
            _snwprintf(text, 160, L"%s line %d\n", argv[0], i);
        // _snwprintf writes no terminator when the text fills the buffer, so the last cell is
        // closed by hand.
        text[159] = 0;
        VD_trace::write(text);
    }
    return 0;
}
const testing_support::child_role busy_writer_role(L"busy_writer", busy_writer);

// Child: holds the trace mutex, sets the event named first, and lets go when the second is set.
int hold_trace_mutex(int argc, wchar_t** argv) {
    if (argc < 2) return 10;
    bool owned = false;
    vd::unique_handle mutex(create_named_mutex_within(L"{D3D2B267-5CBA-451a-9F2E-E236A8060636}_VDA", false, 0, &owned));
    VD_event held(argv[0], false, true);
    VD_event go(argv[1], false, true);
    if (!owned || !held.set()) return 11;
    if (!go.wait(60000)) return 12;
    return ReleaseMutex(mutex.get()) ? 0 : 13;
}
const testing_support::child_role hold_trace_mutex_role(L"hold_trace_mutex", hold_trace_mutex);

// A fresh process is used because it has no earlier reading of the switch. Waiting for its exit
// ensures that its write is over before the file is read. The file is not emptied between calls,
// so each call within a test needs a marker of its own.
bool child_traced(const std::wstring& marker) {
    vd::unique_handle child = start_child(L"write_marker", marker);
    EXPECT_TRUE(child.valid());
    EXPECT_EQ(0u, wait_child(child.get(), 30000));
    return read_trace().find(marker + L"\n") != std::wstring::npos;
}

// ---------------------------------------------------------------------------------------------------

TEST_F(trace, secrets_are_masked_and_the_text_before_them_kept) {
    VD_trace::write(L"key <secret>abc</secret> tail\n");
    VD_trace::write(L"two <secret>first</secret> and <secret>second!</secret>.\n");
    // The secret arrives as an argument, so masking has to work on the formatted text: "K3y"
    // becomes three stars.
    VD_trace::message(L"C::m", L"formatted <secret>%s</secret>\n", L"K3y");
    // Without a closing tag the ten characters up to the end of this text are masked. The line
    // feed comes in a write of its own, which the open secret must not reach.
    VD_trace::write(L"open <secret>to the end");
    VD_trace::write(L"\n");
    VD_trace::write(L"<secret></secret> empty, <secret\n");
    // The first "<" is plain text. "ab" is masked as two stars up to the next opening tag, which
    // ends that secret and starts another, so "cd" gives two more.
    VD_trace::write(L"<<secret>ab<secret>cd</secret>\n");
    const auto lines = own_texts();
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ(L"key <secret>***</secret> tail", lines[0]);
    EXPECT_EQ(L"two <secret>*****</secret> and <secret>*******</secret>.", lines[1]);
    EXPECT_EQ(ids() + L"C::m: formatted <secret>***</secret>", lines[2]);
    EXPECT_EQ(L"open <secret>**********", lines[3]);
    EXPECT_EQ(L"<secret></secret> empty, <secret", lines[4]);
    EXPECT_EQ(L"<<secret>**<secret>**</secret>", lines[5]) << "the end of one secret may start the next";
}

TEST_F(trace, lines_get_one_prefix_however_they_are_written) {
    // Ends without a line feed, so the next write continues the same line; a prefix put in front
    // of every write would show up in the middle of lines[0].text.
    VD_trace::write(L"first half, ");
    VD_trace::write(L"second half\n");
    VD_trace::write(L"one\ntwo\n");
    VD_trace::write(L"three\r\n");
    const auto lines = trace_lines();
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(L"first half, second half", lines[0].text);
    EXPECT_EQ(L"one", lines[1].text);
    EXPECT_EQ(L"two", lines[2].text);
    EXPECT_EQ(L"three\r", lines[3].text);
    for (const auto& l : lines) EXPECT_TRUE(l.prefixed && l.pid == GetCurrentProcessId()) << narrow(l.text);
}

TEST_F(trace, a_deleted_file_gets_a_new_mark_and_an_existing_one_never_a_second) {
    // Left without a line feed on purpose: the writer is in the middle of a line when the file
    // disappears, and must still begin the new file with a prefix.
    VD_trace::write(L"unfinished");
    bool bom = false;
    read_trace(&bom);
    EXPECT_TRUE(bom);
    ASSERT_TRUE(DeleteFileW(trace_file().c_str()));
    VD_trace::write(L"after delete\n");
    const std::wstring text = read_trace(&bom);
    EXPECT_TRUE(bom);
    ASSERT_EQ(1u, trace_lines().size());
    EXPECT_TRUE(trace_lines()[0].prefixed) << "a new file starts a new line";
    EXPECT_EQ(L"after delete", trace_lines()[0].text);

    EXPECT_TRUE(child_traced(L"from_another_process"));
    VD_trace::write(L"again\n");
    // read_trace has already taken off the mark at the start, so any U+FEFF found in the text
    // would be a second one, written by the child or by the write after it.
    const std::wstring all = read_trace(&bom);
    EXPECT_TRUE(bom);
    EXPECT_EQ(std::wstring::npos, all.find(L'\xFEFF')) << "one mark only";
    EXPECT_EQ(3u, trace_lines().size());
}

TEST_F(trace, line_formats_of_every_operation) {
    const std::wstring p = ids();
    // Not a real object: the operations may print this address but must not follow it. Its printed
    // width depends on the pointer size, so the expected text is formatted here too.
    const void* object = reinterpret_cast<const void*>(static_cast<uintptr_t>(0x1234ABCD));
    wchar_t address[32];
    _snwprintf(address, 32, L"%p", object);  // the runtime's own %p
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring module = self;
    // Turns a path such as "C:\dir\tests.exe" into "tests.exe" and then "tests". The file name
    // must have an extension, since resize would throw if no dot were found.
    module = module.substr(module.rfind(L'\\') + 1);
    module.resize(module.rfind(L'.'));

    VD_trace::enter(L"HX_x::f");
    VD_trace::enter(L"DllMain", 0, L"%s", L"C:\\file.txt");
    VD_trace::message(L"DllMain", L"value %d\n", 5);
    VD_trace::message(L"HX_x::f", L"value %s\n", L"w");
    VD_trace::interface_request(L"HX_x::QueryInterface", 0, &IID_IUnknown);
    VD_trace::add_ref(L"VD_com::AddRef", object, 0);
    VD_trace::release(L"VD_com::Release", object, 3);
    VD_trace::add_ref(L"NoColon", object, 1);
    // Long enough to show that a line is not cut at some smaller fixed buffer size.
    const std::wstring long_arg(1500, L'x');
    VD_trace::enter(L"HX_x::g", 0, L"%s", long_arg.c_str());

    // One entry for each call above, in the same order. A bare "DllMain" gets the module name in
    // front, while a name with "::" does not, and "NoColon" has "::AddRef" added. A count of 0
    // adds "Dead!". Entries ending in \r come from lines closed by CR LF, of which trace_lines
    // removes just the line feed.
    const std::wstring expected[] = {
        p + L"HX_x::f[0]",
        p + module + L"!DllMain[0](C:\\file.txt)",
        p + module + L"!DllMain: value 5",
        p + L"HX_x::f: value w",
        p + L"HX_x::QueryInterface[0]({00000000-0000-0000-C000-000000000046})\r",
        p + L"VD_com::AddRef[" + address + L"](0) Dead! \r",
        p + L"VD_com::Release[" + address + L"](3)  \r",
        p + L"NoColon::AddRef[" + address + L"](1)  \r",
        p + L"HX_x::g[0](" + long_arg + L")",
    };
    const auto lines = own_texts();
    ASSERT_EQ(std::size(expected), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(expected[i], lines[i]) << i;
}

std::wstring system_text(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                       FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // `text`, which is why the address of the pointer is passed. The owner frees it after the
    // return value has been copied; an unknown code gives an empty string.
    vd::unique_hlocal owned(text);
    return n && text ? std::wstring(text) : std::wstring();
}

TEST_F(trace, error_lines_with_special_codes_and_the_system_text) {
    struct {
        DWORD code;
        const wchar_t* special;
        DWORD lookup;
    } cases[] = {
        {0x80070005, L"", 0x80070005},        // Win32 facility: nothing cleared
        {0x00500002, L"Special", 0x00000002},  // bits of 0x0FF00000 are cleared for the lookup only
        {0x0FF0ABCD, L"Special", 0x0000ABCD},
        {0x00000002, L"", 0x00000002},
    };
    std::wstring expected;
    for (const auto& c : cases) {
        VD_trace::error(L"HX_x::f", c.code);
        wchar_t head[96];
        _snwprintf(head, 96, L"HX_x::f: %sError: 0x%08x", c.special, c.code);
        const std::wstring text = system_text(c.lookup);
        // A system text brings its own line end, so a line feed is added just when there is none.
        // The whole output is later compared as one string, because a system message may itself
        // span several lines.
        expected += std::wstring(head) + (text.empty() ? L"\n" : L" ==> " + text);
    }
    // Guards the comparison: if no lookup worked here, the expected lines would contain no system
    // text and prove little.
    EXPECT_FALSE(system_text(2).empty()) << "the system knows error 2";
    SetLastError(ERROR_ACCESS_DENIED);
    VD_trace::last_error(L"DllMain");
    expected += L"DllMain: Error: 0x00000005 ==> " + system_text(5);
    std::wstring got;
    for (const auto& l : trace_lines()) got += l.text + L"\n";
    EXPECT_EQ(expected, got);
}

TEST_F(trace, a_module_that_cannot_be_named_is_reported_and_left_out) {
    // No module is loaded at this address, so asking for its name fails. That failure sets a last
    // error of its own, which must not replace the 77 set below.
    set_module_instance(reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x10)));
    SetLastError(77);
    VD_trace::enter(L"DllMain");
    EXPECT_EQ(77u, GetLastError());
    set_module_instance(nullptr);
    const auto lines = own_texts();
    ASSERT_EQ(2u, lines.size());
    // Only the beginning is compared, because the system text that follows depends on the language
    // of the machine.
    EXPECT_EQ(0u, lines[0].find(L"DllMain: Error: 0x0000007e")) << narrow(lines[0]);
    EXPECT_EQ(ids() + L"DllMain[0]", lines[1]);
}

TEST_F(trace, last_error_is_kept_with_tracing_on) { EXPECT_EQ(0, keep_last_error()); }

TEST_F(trace, switch_values_under_the_user_hives) {
    // With its terminator this string is 4 bytes long, the size of a DWORD, and the first 4 bytes
    // of the QWORD 1 read as DWORD 1 on a little-endian machine. Both cases must stay off, so the
    // type of the value has to be checked.
    const wchar_t one_text[] = L"1";
    const unsigned long long one64 = 1;
    const DWORD two = 2, one = 1, zero = 0;
    struct {
        HKEY hive;
        const wchar_t* prefix;
        DWORD type;
        const void* data;
        DWORD size;
        bool on;
        const char* what;
    } cases[] = {
        {HKEY_CURRENT_USER, L"", REG_DWORD, &one, 4, true, "DWORD 1"},
        {HKEY_CURRENT_USER, L"", REG_DWORD, &two, 4, false, "DWORD 2"},
        {HKEY_CURRENT_USER, L"", REG_DWORD, &zero, 4, false, "DWORD 0"},
        {HKEY_CURRENT_USER, L"", REG_SZ, one_text, sizeof one_text, false, "the string \"1\""},
        {HKEY_CURRENT_USER, L"", REG_QWORD, &one64, 8, false, "a QWORD 1"},
        {HKEY_USERS, L".Default\\", REG_DWORD, &one, 4, true, "DWORD 1 under another user's hive"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Without this the value of the case before could still switch tracing on, for instance
        // the first DWORD 1 when the other hive is tried.
        clear_switches();
        set_switch(c.hive, c.prefix, c.type, c.data, c.size);
        EXPECT_EQ(c.on, child_traced(L"switch_case_" + std::to_wstring(n++))) << c.what;
    }
    clear_switches();
    EXPECT_FALSE(child_traced(L"no_value_at_all"));

    // The caller's last error is kept with tracing off as well.
    const std::wstring before = read_trace();
    // Run in a new process, which reads the cleared switch on its first write; this process might
    // still go by an older reading.
    vd::unique_handle child = start_child(L"keep_last_error", L"");
    ASSERT_TRUE(child.valid());
    EXPECT_EQ(0u, wait_child(child.get(), 30000));
    EXPECT_EQ(before, read_trace()) << "nothing written while off";
}

TEST_F(trace, a_change_of_the_switch_takes_effect_within_the_refresh_time_not_at_once) {
    // An earlier test may have read the switch a moment ago. After this wait the next write reads
    // it anew, so a full refresh time lies ahead when the switch changes; otherwise it could run
    // out before line B and that line would be lost.
    Sleep(k_refresh_wait_ms);
    VD_trace::write(L"A on\n");  // read now: on
    set_switch(0);
    VD_trace::write(L"B still on\n");
    Sleep(k_refresh_wait_ms);
    VD_trace::write(L"C off\n");  // read now: off
    set_switch(1);
    VD_trace::write(L"D still off\n");
    Sleep(k_refresh_wait_ms);
    VD_trace::write(L"E on again\n");
    const auto lines = own_texts();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(L"A on", lines[0]);
    EXPECT_EQ(L"B still on", lines[1]);
    EXPECT_EQ(L"E on again", lines[2]);
}

// Another process that keeps the trace mutex delays a writer by about one bounded wait, not by one
// wait per line and never for good; the lines meanwhile are dropped, and tracing goes on once the
// holder lets go.
TEST_F(trace, a_held_mutex_costs_one_bounded_wait_and_drops_the_lines) {
    VD_trace::write(L"before\n");
    // Process id and tick count keep the event names apart from those of another run on the same
    // machine.
    const std::wstring id = std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount());
    const std::wstring held_name = L"qorlex_trace_held_" + id, go_name = L"qorlex_trace_go_" + id;
    VD_event held(held_name.c_str(), false, true);
    VD_event go(go_name.c_str(), false, true);
    vd::unique_handle child = start_child(L"hold_trace_mutex", held_name + L" " + go_name);
    ASSERT_TRUE(child.valid());
    ASSERT_TRUE(held.wait(30000)) << "the child did not take the mutex";

    const DWORD start = GetTickCount();
    for (int i = 0; i < 20; ++i) VD_trace::write(L"dropped\n");
    // The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 0x20. If each of the 20 lines waited as long as the lower bound asks of the first, the
    // total would be at least 18000 ms, well above the upper bound.
    const DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 900u) << "the first line waited for the holder";
    EXPECT_LT(elapsed, 10000u) << "later lines do not wait again and again";

    ASSERT_TRUE(go.set());
    EXPECT_EQ(0u, wait_child(child.get(), 30000));
    Sleep(k_refresh_wait_ms);  // past the time in which lines only try the mutex
    VD_trace::write(L"after\n");
    const auto texts = own_texts();
    // The dropped lines must not turn up later either. The extra parentheses keep the macro from
    // splitting the vector's braces at the comma.
    EXPECT_EQ((std::vector<std::wstring>{L"before", L"after"}), texts);
}

TEST_F(trace, several_processes_write_whole_lines_into_one_file) {
    constexpr int children = 4, texts = 250;
    std::vector<vd::unique_handle> running;
    std::map<DWORD, std::wstring> tag_of;
    for (int i = 0; i < children; ++i) {
        const std::wstring tag = L"writer" + std::to_wstring(i);
        // All children are started before any is waited for, so their writes can overlap,
        // including the creation of the file, where two of them might each write a mark.
        running.push_back(start_child(L"busy_writer", tag + L" " + std::to_wstring(texts)));
        ASSERT_TRUE(running.back().valid());
        // The handles stay open in `running` until the test ends, so Windows cannot give one of
        // these process ids to another process meanwhile.
        tag_of[GetProcessId(running.back().get())] = tag;
    }
    for (auto& child : running) EXPECT_EQ(0u, wait_child(child.get(), 120000));

    bool bom = false;
    const std::wstring all = read_trace(&bom);
    EXPECT_TRUE(bom);
    EXPECT_EQ(std::wstring::npos, all.find(L'\xFEFF')) << "exactly one mark, at the start";
    std::map<std::wstring, int> per_tag;
    for (const auto& l : trace_lines()) {
        ASSERT_TRUE(l.prefixed) << narrow(l.text);
        // Checked before the lookup below, because operator[] would insert an empty tag for an
        // unknown process.
        ASSERT_EQ(1u, tag_of.count(l.pid)) << narrow(l.text);
        const std::wstring& tag = tag_of[l.pid];
        EXPECT_EQ(0u, l.text.find(tag + L" ")) << "line of another process: " << narrow(l.text);
        EXPECT_EQ(std::wstring::npos, l.text.find(L"] ")) << "a second prefix: " << narrow(l.text);
        const std::wstring rest = l.text.substr(tag.size());
        EXPECT_TRUE(rest.rfind(L" line ", 0) == 0 || rest.rfind(L" pair ", 0) == 0) << narrow(l.text);
        ++per_tag[tag];
    }
    // Each pair adds one line beyond the number of texts: 250 + 250 / 10 = 275 per process, so a
    // lost line shows here as well.
    for (const auto& [pid, tag] : tag_of) EXPECT_EQ(texts + texts / 10, per_tag[tag]) << narrow(tag);
}

}  // namespace
