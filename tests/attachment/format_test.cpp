// The pieces of the attachment format that need no service: size arithmetic, the "size" text, the
// streaming Base64 against VD_string's, and the recogniser on real files.
#include "hx_attachment.h"
#include "hx_attachment_format.h"
#include "hx_base64_stream.h"
#include "test_support.h"
#include "vd_string.h"

#include <random>
#include <string>
#include <vector>

namespace af = hx_attachment_format;
using testing_support::scratch_dir;

// Checks the format's arithmetic and text helpers against worked values, the streaming Base64 code
// against VD_string as the reference, and the recogniser against small files on disk. The limit
// tested first follows from zlib_room, which is trunc(size * 1.01 + 12) and has to fit in 32 bits.
// Sources of 4,252,442,855 bytes give 4,294,967,295; one byte more gives 2^32. The Base64 tests
// vary the slice size because callers feed text piece by piece, and the result must not depend on
// where the cuts fall.
TEST(attachment_format, size_limits) {
    EXPECT_TRUE(af::source_size_fits(0));
    EXPECT_TRUE(af::source_size_fits(4'252'442'855ull));
    EXPECT_FALSE(af::source_size_fits(4'252'442'856ull));
    // 2^32 and 2^36 have only zeros in their low 32 bits, so a check that narrowed the size first
    // would take them for 0 and accept them.
    EXPECT_FALSE(af::source_size_fits(0x100000000ull));
    EXPECT_FALSE(af::source_size_fits(0x1000000000ull));
    EXPECT_EQ(af::zlib_room(0), 12u);
    EXPECT_EQ(af::zlib_room(4'252'442'855u), 4'294'967'295ull);  // 2^32 - 1: the last that fits
    EXPECT_EQ(af::zlib_room(3u << 30), 3'253'437'738ull);  // trunc(3 GiB * 1.01 + 12)
}

// Writer and reader round differently. The writer encrypts up to the next 16-byte boundary past d,
// while the reader decrypts whole 32-byte units of the block. For d = 1 that is 16 bytes against
// 32, for d = 32 it is 48 against 32. The two need not agree, as long as both cover the d bytes of
// the stream.
TEST(attachment_format, body_regions) {
    struct row { std::uint64_t d, block, encrypted, decrypted; };
    // d is the zlib length; n = d + 31 is what the reader decodes.
    for (const row& r : {row{0, 31, 16, 0}, row{1, 32, 16, 32}, row{15, 46, 16, 32}, row{16, 47, 32, 32},
                         row{17, 48, 32, 48 / 32 * 32}, row{32, 63, 48, 32}, row{33, 64, 48, 64}}) {
        EXPECT_EQ(af::body_block_length(r.d), r.block) << r.d;
        EXPECT_EQ(af::encrypted_length(r.d), r.encrypted) << r.d;
        EXPECT_EQ(af::decrypted_length(r.block), r.decrypted) << r.d;
        // The reader always decrypts the whole stream, and the writer always encrypted past it.
        EXPECT_GE(af::decrypted_length(r.block), r.d);
        EXPECT_GT(af::encrypted_length(r.d), r.d);
    }
    // 31 bytes would mean a stream of length 0; one stream byte gives 32, the smallest length
    // accepted.
    EXPECT_FALSE(af::body_length_plausible(31));
    EXPECT_TRUE(af::body_length_plausible(32));
}

TEST(attachment_format, size_text) {
    wchar_t text[16];
    af::format_size(0, text);
    EXPECT_STREQ(text, L"0");
    af::format_size(0x7FFFFFFFu, text);
    EXPECT_STREQ(text, L"2147483647");
    // Sizes are written as signed 32-bit numbers, so those from 2^31 up turn negative:
    // 3,221,225,472 - 4,294,967,296 = -1,073,741,824.
    af::format_size(3u << 30, text);
    EXPECT_STREQ(text, L"-1073741824");
    af::format_size(0xFFFFFFFFu, text);
    EXPECT_STREQ(text, L"-1");

    struct row { const wchar_t* text; std::uint32_t value; };
    // Parsing takes both the signed and the unsigned form of a size, so "-1" and "4294967295" give
    // the same value. Leading space and trailing letters are tolerated. Text without a number
    // gives 0, which cannot be told apart from a real size of 0.
    for (const row& r : {row{L"", 0}, row{nullptr, 0}, row{L"123", 123}, row{L"-1073741824", 3u << 30},
                         row{L"-1", 0xFFFFFFFFu}, row{L"4294967295", 0xFFFFFFFFu}, row{L"4294967296", 0},
                         row{L" 42x", 42}, row{L"+7", 7}, row{L"abc", 0}})
        EXPECT_EQ(af::parse_size(r.text), r.value) << (r.text ? testing_support::narrow(r.text) : "(null)");

    long long v = 0;
    // A leading zero does not switch to octal, where 0256 would be 174. Unlike parse_size, this
    // function reports text without a leading number as a failure.
    EXPECT_TRUE(af::parse_decimal(L"0256", v));
    EXPECT_EQ(v, 256);
    EXPECT_FALSE(af::parse_decimal(L"", v));
    EXPECT_FALSE(af::parse_decimal(L"x256", v));
}

namespace {

std::wstring reference_encode(const std::vector<unsigned char>& bytes) {
    VD_string s(bytes.data(), bytes.size(), VD_string::encoding_base64);
    return s.get_string();
}

std::vector<unsigned char> reference_decode(const std::wstring& text) {
    VD_string s(text.c_str());
    unsigned char* bytes = nullptr;
    size_t n = 0;
    EXPECT_TRUE(s.decode(&bytes, &n, VD_string::encoding_base64));
    // The bytes are copied out first, because the decoded buffer has to go back through free_bytes
    // together with its length.
    std::vector<unsigned char> out(bytes, bytes + n);
    VD_string::free_bytes(bytes, n);
    return out;
}

// Feeds the text in pieces of at most slice characters, so the decoder has to carry an unfinished
// group of four from one call to the next. slice must not be 0, or the loop would not advance.
std::vector<unsigned char> stream_decode(const std::wstring& text, size_t slice) {
    HX_base64_decoder decoder;
    for (size_t i = 0; i < text.size(); i += slice)
        decoder.feed(text.data() + i, std::min(slice, text.size() - i));
    HX_byte_buffer out = decoder.finish();
    return std::vector<unsigned char>(out.data(), out.data() + out.size());
}

}  // namespace

TEST(attachment_base64, encoder_matches_the_string_encoding_in_slices) {
    std::mt19937 rng(7);
    for (size_t n : {0, 1, 2, 3, 4, 5, 63, 64, 65, 1000, 65537}) {
        std::vector<unsigned char> bytes(n);
        for (auto& b : bytes) b = static_cast<unsigned char>(rng());
        const std::wstring expected = reference_encode(bytes);
        ASSERT_EQ(hx_base64::encoded_length(n), expected.size());
        // Slices are multiples of 3 because each encode call pads its own end; any other size
        // would put "=" in the middle of the text. Every 3 bytes become 4 characters, so the slice
        // at byte 30 is written at character 40.
        for (size_t slice : {3, 30, 3 * 1024}) {
            std::wstring got(expected.size(), L'?');
            for (size_t i = 0; i < n; i += slice)
                hx_base64::encode(bytes.data() + i, std::min(slice, n - i), got.data() + i / 3 * 4);
            EXPECT_EQ(got, expected) << "n " << n << " slice " << slice;
        }
    }
}

TEST(attachment_base64, decoder_matches_the_lenient_string_decoding) {
    // Sound text, white space and line breaks, foreign characters, padding in every place, short input.
    const std::wstring cases[] = {
        L"", L"QQ", L"QUI", L"QUJD", L"QUJDRA==", L"QUJDREU=", L"QUJDREVG",
        L"QU\r\nJD\tRE VG", L"Q-U_J*D", L"QUJDRA", L"AB==CDEF", L"A=AA", L"AAAAAAAA=", L"AAAAAAA==",
        L"=AAA", L"AB=C", L"\xFEFF\x4100QUJD\x0141", L"QUJD====", L"A", L"AAAAA==", L"AAAA=AAA=",
    };
    for (const std::wstring& text : cases) {
        const auto expected = reference_decode(text);
        // The small slices cut groups of four at different places, including between two padding
        // characters, while 4096 passes each case in one piece.
        for (size_t slice : {1, 2, 3, 5, 4096})
            EXPECT_EQ(stream_decode(text, slice), expected) << testing_support::narrow(text) << " slice " << slice;
    }
    // Random text over the alphabet, "=" and noise, against the reference.
    std::mt19937 rng(11);
    // "=" stands in the pool three times so that misplaced padding turns up often. The index below
    // leaves out the terminating null.
    const wchar_t pool[] = L"ABCxyz019+/=== \r\n-\x263A";
    for (int round = 0; round < 300; ++round) {
        std::wstring text(rng() % 80, L'A');
        for (auto& c : text) c = pool[rng() % (sizeof(pool) / sizeof(wchar_t) - 1)];
        EXPECT_EQ(stream_decode(text, 1 + rng() % 7), reference_decode(text)) << testing_support::narrow(text);
    }
}

// The 2 extra bytes make the text end in one "=". It has 4,194,308 characters, so 64 full slices
// are followed by a last one of just 4.
TEST(attachment_base64, round_trip_of_a_large_buffer) {
    std::vector<unsigned char> bytes(3 * 1024 * 1024 + 2);
    std::mt19937 rng(3);
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    std::wstring text(hx_base64::encoded_length(bytes.size()), L'\0');
    hx_base64::encode(bytes.data(), bytes.size(), text.data());
    EXPECT_EQ(text, reference_encode(bytes));
    EXPECT_EQ(stream_decode(text, 65536), bytes);
}

namespace {

// Writes the wide characters as they lie in memory, which on Windows is little-endian UTF-16 and
// matches the byte order mark.
void write_utf16(const std::wstring& path, const std::wstring& text, bool bom) {
    std::string bytes;
    if (bom) bytes += "\xFF\xFE";
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    testing_support::write_file(path, bytes);
}

// The text breaks off after the opening tags, so a file holding only this is no complete document.
// The recogniser has to accept it from its beginning alone.
const wchar_t k_written[] =
    L"<?xml version=\"1.0\"?>\r\n  <Attachment version=\"1.0\">\r\n    <Header>\r\n      <Keys>\r\n";

}  // namespace

// The extension is matched without regard to case, but the element names are not: "c.VDA" passes
// and "<attachment" fails. A byte order mark is optional, while UTF-8 is refused.
TEST(attachment_recogniser, layouts) {
    scratch_dir dir;
    struct row { const wchar_t* name; std::wstring text; bool bom; bool utf8; bool expected; };
    // White space may vary between the tags and inside them without changing the answer.
    const std::wstring spread =
        L"\r\n\t<?xml   version=\"1.0\"  ?>\r\n\r\n    <Attachment\n version=\"1.0\">\t\t<Header>";
    const row rows[] = {
        {L"a.vda", k_written, true, false, true},
        {L"b.vda", k_written, false, false, true},
        {L"c.VDA", spread, true, false, true},
        {L"d.vda", std::wstring(210, L' ') + L"<?xml version=\"1.0\"?><Attachment version=\"1.0\"><Header>", true,
         false, false},  // the prefix ends beyond the first 256 characters
        {L"e.vda", k_written, false, true, false},                                       // UTF-8
        {L"f.xml", k_written, true, false, false},                                       // another extension
        {L"g.vda", L"<?xml version=\"1.0\"?><Attachment version=\"1.0\"><Head", true, false, false},  // too short
        {L"h.vda", L"<?xml version=\"1.0\"?><attachment version=\"1.0\"><Header>", true, false, false},  // case
        {L"i", k_written, true, false, false},                                            // no extension
    };
    for (const row& r : rows) {
        const std::wstring path = dir / r.name;
        if (r.utf8)
            testing_support::write_file(path, testing_support::narrow(r.text));
        else
            write_utf16(path, r.text, r.bom);
        EXPECT_EQ(HX_attachment::is_attachment(path.c_str()), r.expected) << testing_support::narrow(r.name);
    }
    EXPECT_FALSE(HX_attachment::is_attachment((dir / L"missing.vda").c_str()));
    // The cast picks the overload that takes a path; a bare nullptr would fit the handle form as
    // well.
    EXPECT_FALSE(HX_attachment::is_attachment(static_cast<const wchar_t*>(nullptr)));
}

// With only a handle there is no extension to test, so "x.bin" is judged by its content.
TEST(attachment_recogniser, handle_form_reads_from_the_start) {
    scratch_dir dir;
    const std::wstring path = dir / L"x.bin";
    write_utf16(path, k_written, true);
    vd::unique_file f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(f.valid());
    char skip[10];
    DWORD got = 0;
    // Moves the file position past the mark and the first four characters. Recognition still
    // succeeds only if the function goes back to the start itself.
    ReadFile(f.get(), skip, sizeof skip, &got, nullptr);
    EXPECT_TRUE(HX_attachment::is_attachment(f.get()));
}
