// VD_string, VD_stringf and VD_guid: null against empty, the name operations, Base64 both ways, GUID
// texts, long formatting, and that no buffer holding key text is released without being zeroed.
#include "test_support.h"
#include "vd_guid.h"
#include "vd_string.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// ---------------------------------------------------------------------------------------------------
// Every array the program frees is searched for a marker text while a check is running.

namespace {
// Searching is switched on only inside the wiping test, so marker text freed elsewhere is not
// counted. Both variables are atomic because the replaced operators run on whichever thread frees
// an array.
std::atomic<bool> g_watching{false};
std::atomic<int> g_unwiped{0};
const wchar_t k_marker_wide[] = L"K3yM4t3r14l";
const char k_marker_narrow[] = "K3yM4t3r14l";

// Compares at each byte offset, not each wchar_t, so the wide marker is found at odd positions
// too. The bound is written as a sum because size - needle_size would wrap around for a block
// smaller than the needle.
bool holds(const void* block, size_t size, const void* needle, size_t needle_size) {
    const auto* p = static_cast<const unsigned char*>(block);
    for (size_t i = 0; i + needle_size <= size; ++i)
        if (memcmp(p + i, needle, needle_size) == 0) return true;
    return false;
}

// Has to run before free, since both _msize and the search need a live heap block. The 11
// characters leave out the terminator, so the marker also counts when more text follows it. A
// block adds one to the count however often the marker occurs in it.
void inspect(void* p) {
    if (!p || !g_watching.load()) return;
    const size_t size = _msize(p);
    if (holds(p, size, k_marker_wide, 11 * sizeof(wchar_t)) || holds(p, size, k_marker_narrow, 11)) ++g_unwiped;
}
}  // namespace

// Replaces array new for the whole program. Memory must come from malloc, because inspect asks
// _msize for its size and the delete operators hand it to free. A size of 0 becomes 1, as malloc
// may answer a zero request with null, which would be taken for lack of memory.
void* operator new[](size_t size) {
    if (void* p = malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete[](void* p) noexcept {
    inspect(p);
    free(p);
}
// The compiler may pick the sized or the unsized form for an array delete, so both have to inspect
// the block.
void operator delete[](void* p, size_t) noexcept {
    inspect(p);
    free(p);
}

namespace {

// The cast picks the wide constructor; a bare nullptr would be ambiguous between the pointer
// overloads.
const VD_string k_null(static_cast<const wchar_t*>(nullptr));

TEST(vd_string, null_and_empty_differ_only_in_equality_and_pointer) {
    const VD_string empty;
    ASSERT_NE(nullptr, empty.get_string());
    EXPECT_STREQ(L"", empty.get_string());
    EXPECT_EQ(nullptr, k_null.get_string());
    EXPECT_EQ(0u, empty.length());
    EXPECT_EQ(0u, k_null.length());
    EXPECT_TRUE(empty.is_empty());
    EXPECT_TRUE(k_null.is_empty());
    // Length and is_empty treat null and empty alike; operator== is what tells them apart, and
    // equals_no_case below follows the same rule.
    EXPECT_FALSE(empty == k_null);
    EXPECT_TRUE(empty != k_null);
    EXPECT_TRUE(k_null == VD_string(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(VD_string(static_cast<const VD_string*>(nullptr)).is_null());
    EXPECT_TRUE(VD_string(&k_null).is_null());
    EXPECT_FALSE(k_null.equals_no_case(L""));
    EXPECT_TRUE(VD_string(k_null).is_null());
    EXPECT_EQ(nullptr, k_null.to_bstr());
    EXPECT_EQ(nullptr, k_null.duplicate());

    VD_string s(L"abc");
    s = static_cast<const wchar_t*>(nullptr);
    EXPECT_TRUE(s.is_null());
    // The narrow view of a null string is an empty text, whereas get_string answers nullptr.
    EXPECT_STREQ("", s.get_ansi_string());
    s = k_null + L"x";
    EXPECT_STREQ(L"x", s.get_string());
}

TEST(vd_string, constructors_and_appending) {
    EXPECT_STREQ(L"ab", VD_string(L"abcdef", 2).get_string());
    // The count of 4 reaches past the embedded zero, yet read as a C string the result is just
    // "ab".
    EXPECT_STREQ(L"ab", VD_string(L"ab\0cd", 4).get_string());
    EXPECT_STREQ(L"abc", VD_string("abcdef", 3).get_string());
    // The largest unsigned 64-bit value, twenty digits long, would come out as -1 if it were
    // formatted as signed.
    EXPECT_STREQ(L"18446744073709551615", VD_string(18446744073709551615ull, 1).get_string());
    EXPECT_STREQ(L"0", VD_string(0ull, 1).get_string());
    // A second argument that the number constructor does not accept gives a null string, not an
    // empty one.
    EXPECT_TRUE(VD_string(5ull, 7).is_null());
    EXPECT_TRUE(VD_string("x", 1, 3).is_null()) << "only encoding 0 exists";

    VD_string s(L"ab");
    VD_string copy = (s += "cd");
    EXPECT_STREQ(L"abcd", s.get_string());
    EXPECT_STREQ(L"abcd", copy.get_string());
    // Source and target are the same buffer here, so the old text must still be readable while the
    // joined text is built: "abcd" becomes "abcdabcd".
    s += s;
    EXPECT_STREQ(L"abcdabcd", s.get_string());
    // Appending null changes nothing and still returns the string, so the chain goes on to add
    // "!".
    s.append(nullptr).append(L"!");
    s += static_cast<const wchar_t*>(nullptr);
    EXPECT_STREQ(L"abcdabcd!", s.get_string());
    EXPECT_STREQ(L"abcdabcd!z", (s + "z").get_string());
    EXPECT_STREQ(L"abcdabcd!", (s + static_cast<const wchar_t*>(nullptr)).get_string());

    s = s.get_string();  // its own buffer: nothing happens
    EXPECT_STREQ(L"abcdabcd!", s.get_string());
    s = s;
    EXPECT_STREQ(L"abcdabcd!", s.get_string());

    BSTR b = VD_string(L"b\x00e9").to_bstr();
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(2u, SysStringLen(b));
    // to_bstr hands the caller a BSTR of its own, to be released with SysFreeString.
    SysFreeString(b);
    EXPECT_STREQ("plain", VD_string(L"plain").get_ansi_string());
}

TEST(vd_string, ends_with_no_case) {
    struct {
        const wchar_t* text;
        const wchar_t* suffix;
        bool expected;
    } cases[] = {
        {L"report.VDA", L".vda", true}, {L".vda", L".vda", false},  {L"a.vda", L".VDA", true},
        {L"vda", L".vda", false},       {L"x.vdb", L".vda", false}, {L"", L"", false},
        {L"a", L"", true},              {nullptr, L"a", false},     {L"a", nullptr, false},
    };
    // The suffix must be strictly shorter than the text: ".vda" does not end with ".vda", nor
    // empty with empty, but "a" ends with the empty suffix. Null on either side answers false.
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, VD_string(c.text).ends_with_no_case(VD_string(c.suffix)))
            << testing_support::narrow(c.text ? c.text : L"(null)") << " / "
            << testing_support::narrow(c.suffix ? c.suffix : L"(null)");
    EXPECT_TRUE(VD_string(L"ABC").equals_no_case(L"abc"));
    EXPECT_FALSE(VD_string(L"ABC") == L"abc");
}

TEST(vd_string, mid_and_truncate_right) {
    const VD_string abc(L"abc");
    struct {
        size_t start, count;
        bool with_count, ok;
        const wchar_t* out;
    } cases[] = {
        {0, 0, false, true, L"abc"}, {2, 0, false, true, L"c"},  {3, 0, false, false, L"keep"},
        {1, 2, true, true, L"bc"},   {1, 3, true, false, L"keep"}, {0, 0, true, true, L""},
        {3, 0, true, false, L"keep"}, {1, static_cast<size_t>(-1), true, false, L"keep"},
    };
    // The start must lie inside the text, so 3 fails on "abc" even with a count of 0. Start plus
    // count may reach the length but not pass it: 1 + 2 is accepted, 1 + 3 is not. The count of -1
    // is the largest size_t, and 1 plus that wraps to 0, so a plain sum check would let it
    // through. A refused call leaves "keep" in the output.
    for (const auto& c : cases) {
        VD_string out(L"keep");
        const bool ok = c.with_count ? abc.mid(c.start, c.count, out) : abc.mid(c.start, out);
        EXPECT_EQ(c.ok, ok) << c.start << "," << c.count;
        EXPECT_STREQ(c.out, out.get_string()) << c.start << "," << c.count;
    }
    VD_string out(L"keep");
    EXPECT_FALSE(k_null.mid(0, out));

    struct {
        size_t count;
        const wchar_t* out;
    } cuts[] = {{0, L"abc"}, {1, L"ab"}, {3, L""}, {10, L""}};
    // Cutting 10 characters from 3 must stop at an empty string; an unchecked 3 - 10 in size_t
    // would wrap to a huge length.
    for (const auto& c : cuts) {
        VD_string s(L"abc");
        s.truncate_right(c.count);
        EXPECT_STREQ(c.out, s.get_string());
        EXPECT_EQ(wcslen(c.out), s.length());
    }
    VD_string null_copy(k_null);
    null_copy.truncate_right(2);
    // Truncation keeps null as null and does not turn it into an empty string.
    EXPECT_TRUE(null_copy.is_null());
}

TEST(vd_stringf, formats_whole_texts_and_ends_on_broken_formats) {
    // In the Microsoft runtime %s means text of the format's own width, and %S the other one,
    // hence a narrow argument for %S in a wide format.
    EXPECT_STREQ(L"7 wide narrow", VD_stringf(L"%d %s %S", 7, L"wide", "narrow").get_string());
    EXPECT_STREQ(L"7 narrow", VD_stringf("%d %s", 7, "narrow").get_string());
    EXPECT_STREQ(L"", VD_stringf(static_cast<const wchar_t*>(nullptr)).get_string());

    // The lengths lie just below, at and above 4096 and then well beyond it. The two brackets make
    // the expected length n + 2, so a result cut short anywhere, even by the closing bracket
    // alone, fails.
    for (size_t n : {4095u, 4096u, 4097u, 10000u, 70000u}) {
        const std::wstring wide(n, L'w');
        const std::string narrow(n, 'n');
        EXPECT_EQ(n + 2, VD_stringf(L"[%s]", wide.c_str()).length()) << n;
        EXPECT_EQ(n + 2, VD_stringf("[%s]", narrow.c_str()).length()) << n;
        const VD_stringf s(L"%s", wide.c_str());
        EXPECT_TRUE(s == wide.c_str());
    }
    // A format the runtime refuses must end, not double its buffer forever.
    const VD_stringf broken(L"%", 1);
    EXPECT_LE(broken.length(), 4096u);
}

// ---------------------------------------------------------------------------------------------------

std::string decoded(const wchar_t* text, bool* ok = nullptr) {
    // Both outputs start with junk, so a decode that reports success without setting them shows up
    // in the result.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(1);
    size_t count = 12345;
    const bool result = VD_string(text).decode(&bytes, &count, 0);
    if (ok) *ok = result;
    // Success with a null pointer counts as a failure too. An empty result therefore needs a
    // non-null buffer with a count of 0 to come out as "" and not as "<fail>".
    std::string out = result && bytes ? std::string(reinterpret_cast<char*>(bytes), count) : std::string("<fail>");
    // The decoded buffer belongs to the caller and goes back together with its count, after the
    // copy has been made.
    VD_string::free_bytes(bytes, count);
    return out;
}

TEST(base64, encodes_every_padding_case) {
    struct {
        const char* bytes;
        const wchar_t* text;
    } cases[] = {
        {"", L""},         {"f", L"Zg=="},        {"fo", L"Zm8="},         {"foo", L"Zm9v"},
        {"foob", L"Zm9vYg=="}, {"fooba", L"Zm9vYmE="}, {"foobar", L"Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        const VD_string s(c.bytes, strlen(c.bytes), 0);
        // Encoding zero bytes gives an empty string; null would mean that the encoding was
        // refused.
        ASSERT_FALSE(s.is_null()) << c.bytes;
        EXPECT_STREQ(c.text, s.get_string()) << c.bytes;
        EXPECT_EQ(c.bytes, decoded(c.text));
    }
    // FB FF BF splits into the six-bit values 62, 63, 62, 63, which are the last two letters of
    // the alphabet, "+/+/". The zero byte after them shows that the count, not a terminator, ends
    // the input.
    const unsigned char all_bits[] = {0xFB, 0xFF, 0xBF, 0x00};
    EXPECT_STREQ(L"+/+/AA==", VD_string(all_bits, 4, 0).get_string());
}

TEST(base64, decodes_leniently) {
    struct {
        const wchar_t* text;
        std::string bytes;
    } cases[] = {
        {L"Zm9v\r\nYmFy", "foobar"},  // line breaks
        {L" Z m 9 v ", "foo"},        // white space
        {L"Zm-9_v", "foo"},           // foreign characters dropped
        {L"Zg==", "f"},
        {L"Zm8=", "fo"},
        {L"Zm9", ""},                 // under four alphabet characters
        {L"", ""},
        {L"====", std::string(1, '\0')},  // the length counts padding only at the very end
        {L"Zm9vYg", "foo"},           // characters after the last whole group are ignored
        {L"Zm9vYg==Zg==", std::string("foobf\0\0", 7)},  // padding inside: those bytes stay zero
    };
    // The size is three bytes per whole group of four, less the padding at the end. "====" gives 3
    // - 2 = 1 byte, left at zero. "Zm9vYg==Zg==" gives 9 - 2 = 7: the five real bytes "foobf" are
    // written one after another and the last two stay zero. Too few characters is still a success,
    // with no bytes.
    for (const auto& c : cases) {
        bool ok = false;
        EXPECT_EQ(c.bytes, decoded(c.text, &ok)) << testing_support::narrow(c.text);
        EXPECT_TRUE(ok);
    }
    unsigned char* bytes = reinterpret_cast<unsigned char*>(1);
    size_t count = 99;
    // A refused decode sets the pointer to null but leaves the count alone, so callers must go by
    // the return value and not by the count.
    EXPECT_FALSE(k_null.decode(&bytes, &count, 0));
    EXPECT_EQ(nullptr, bytes);
    EXPECT_EQ(99u, count);
    bytes = reinterpret_cast<unsigned char*>(1);
    EXPECT_FALSE(VD_string(L"Zm9v").decode(&bytes, &count, 1));
    EXPECT_EQ(nullptr, bytes);
}

TEST(base64, round_trips_every_byte_value) {
    std::string all;
    // As 7 is odd, i * 7 passes through all 256 values in every 256 steps. Three such runs put
    // each value at all three positions of a group, because 256 leaves 1 when divided by 3. The
    // extra step makes 769 bytes, so the last group needs padding and the text has 4 * 257 = 1028
    // characters.
    for (int i = 0; i < 256 * 3 + 1; ++i) all += static_cast<char>(i * 7);
    const VD_string text(all.data(), all.size(), 0);
    EXPECT_EQ(4 * ((all.size() + 2) / 3), text.length());
    EXPECT_EQ(all, decoded(text.get_string()));
}

// ---------------------------------------------------------------------------------------------------

TEST(vd_guid, texts_and_parsing) {
    const wchar_t* canonical = L"{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}";
    struct {
        const wchar_t* text;
        const wchar_t* expected;
    } cases[] = {
        {L"{0a1b2c3d-4e5f-6789-abcd-ef0123456789}", canonical},
        {L"0a1b2c3d-4e5f-6789-abcd-ef0123456789", canonical},
        {canonical, canonical},
        {L"{0A1B2C3D-4E5F-6789-ABCD-EF012345678}", nullptr},   // 37 characters
        {L"0A1B2C3D-4E5F-6789-ABCD-EF01234567890", nullptr},   // 37 without braces
        {L"(0A1B2C3D-4E5F-6789-ABCD-EF0123456789)", nullptr},  // wrong braces
        {L"{0A1B2C3D-4E5F-6789-ABCD+EF0123456789}", nullptr},  // a hyphen missing
        {L"{0A1B2C3D-4E5F-6789-ABCD-EF01234567}", nullptr},    // 36 with braces
        {L"{ZA1B2C3D-4E5F-6789-ABCD-EF012345678G}", L"{0A1B2C3D-4E5F-6789-ABCD-EF0123456780}"},
        {L"", nullptr},
        {nullptr, nullptr},
    };
    const wchar_t* null_text = L"{00000000-0000-0000-0000-000000000000}";
    // The form is what gets checked: 36 characters bare or 38 in braces, with the hyphens in
    // place. Digits are not: the Z and the G in the accepted row each read as 0. A refused text
    // gives the all-zero GUID.
    for (const auto& c : cases) {
        const VD_guid g(c.text);
        EXPECT_STREQ(c.expected ? c.expected : null_text, g.get_string())
            << testing_support::narrow(c.text ? c.text : L"(null)");
        EXPECT_STREQ(testing_support::narrow(g.get_string()).c_str(), g.get_ansi_string());
    }
    const VD_guid parsed(canonical);
    EXPECT_EQ(0x0A1B2C3Du, parsed.Data1);
    EXPECT_EQ(0x4E5F, parsed.Data2);
    // Data4 starts with the fourth group, AB CD, so index 2 is the first byte of the last group.
    EXPECT_EQ(0xEF, parsed.Data4[2]);
    EXPECT_TRUE(VD_guid(parsed.get_guid()) == parsed);
    EXPECT_TRUE(VD_guid(static_cast<const GUID*>(nullptr)).is_null());
    EXPECT_STREQ(null_text, VD_guid().get_string());
    GUID other = *parsed.get_guid();
    // Flipping one bit of the very last byte shows that equality covers the GUID to its end.
    other.Data4[7] ^= 1;
    EXPECT_FALSE(VD_guid(other) == parsed);
}

// ---------------------------------------------------------------------------------------------------

TEST(wiping, no_buffer_with_key_text_is_released_unzeroed) {
    g_unwiped = 0;
    g_watching = true;
    // The detector itself: an array released with the marker in it is seen.
    auto* plain = new wchar_t[32];
    wcscpy(plain, k_marker_wide);
    delete[] plain;
    EXPECT_EQ(1, g_unwiped.load()) << "the check cannot see an unwiped buffer";
    // The deliberate hit is taken off again, so the final count covers the string operations
    // alone.
    g_unwiped = 0;
    {
        // The inner scope makes the destructors of all these strings run while the watch is still
        // on.
        VD_string key(k_marker_wide);
        // This builds a narrow copy of the key, which is why inspect looks for the narrow marker
        // as well as the wide one.
        key.get_ansi_string();
        key.get_ansi_string();  // replaces the narrow cache
        VD_string copy(key);
        copy = L"other";         // assignment releases the old text
        copy = key;
        copy += L"tail";         // concatenation replaces the buffer
        VD_string sum = key + L"x";
        sum = key + "y";
        VD_string encoded(k_marker_narrow, 11, 0);
        const VD_string reencoded(encoded);
        unsigned char* bytes = nullptr;
        size_t count = 0;
        // Decoding brings the marker back as 11 plain bytes, which the caller must return through
        // free_bytes.
        ASSERT_TRUE(reencoded.decode(&bytes, &count, 0));
        // The std::string temporaries do not disturb the count: their allocator uses plain
        // operator new and delete, which are not replaced here.
        EXPECT_EQ(std::string(k_marker_narrow), std::string(reinterpret_cast<char*>(bytes), count));
        VD_string::free_bytes(bytes, count);
        // The leading blank is no Base64 character, so decode has to filter the text before it can
        // read it.
        VD_string spaced(L" ");
        spaced += VD_string(encoded.get_string());
        ASSERT_TRUE(spaced.decode(&bytes, &count, 0));  // the filtered copy holds the text too
        VD_string::free_bytes(bytes, count);
        VD_string moved(std::move(copy));
        VD_string formatted = VD_stringf(L"%s", k_marker_wide);
        // Assigning over the first result releases a buffer that still holds the wide marker.
        formatted = VD_stringf("%s", k_marker_narrow);
        VD_string::wipe_and_free(key.duplicate());
        VD_string part;
        key.mid(2, part);
        // Comes last because it cuts the key from 11 characters to 8, after which it no longer
        // holds the whole marker.
        key.truncate_right(3);
    }
    g_watching = false;
    EXPECT_EQ(0, g_unwiped.load());
}

}  // namespace
