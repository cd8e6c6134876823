// Byte layouts of the archive's records and info block, the password verifier and the recognition of
// self-extractors.
#include "hx_se_bytes.h"
#include "hx_se_data.h"
#include "hx_se_detection.h"
#include "hx_se_format.h"
#include "hx_se_info.h"
#include "se_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using testing_support::scratch_dir;

namespace {

// Builds records, info blocks and small files, compares their raw bytes with computed offsets, and
// parses them again with the same classes. The refusal tests serialize one valid block, copy it
// for each case, spoil the copy and expect deserialize to return false. Both classes reach this
// helper through their HX_se_serialize base, so one vector form serves records and info blocks
// alike. The verifier tests open the 32-byte checksum inside the block, and the detection tests
// vary the end, the name or the handle of files in a scratch folder.
std::vector<uint8_t> serialized(HX_se_serialize& r) {
    std::unique_ptr<uint8_t[]> b;
    uint32_t n = 0;
    EXPECT_TRUE(r.serialize(b, n));
    return std::vector<uint8_t>(b.get(), b.get() + n);
}

// Reads four bytes without looking at the vector's size, so the caller has to make sure that at +
// 4 does not pass the end.
uint32_t be32_at(const std::vector<uint8_t>& v, size_t at) { return hx_se::get_be32(v.data() + at); }

// One input record. A length of 0 means set_bytes is not called at all, and offset also feeds the
// pattern of the payload.
struct record_case {
    const char* what;
    const wchar_t* name;
    bool dir, ea, last;
    uint32_t offset, attributes, length;
};

}  // namespace

// Field by field: L, the name with its zero unit, the six fields, c and the stream only with data.
TEST(se_record_layout, fields_at_their_offsets) {
    // 65536 is the largest length a record may have; the refusal test below rejects 65537. The
    // second chunk starts at offset 65536, where the full one ends.
    const record_case cases[] = {
        {"empty file", L"\\d\\empty.txt", false, false, true, 0, 0, 0},
        {"folder", L"\\d\\sub", true, false, true, 0, FILE_ATTRIBUTE_DIRECTORY, 0},
        {"one byte", L"\\x", false, false, true, 0, FILE_ATTRIBUTE_ARCHIVE, 1},
        {"full chunk", L"\\big.bin", false, false, false, 0, FILE_ATTRIBUTE_ARCHIVE, 65536},
        {"second chunk", L"\\big.bin", false, false, true, 65536, FILE_ATTRIBUTE_ARCHIVE, 1},
        {"tags", L"\\t\u00e9\u4e2d.doc", false, true, true, 0, 0, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string payload = se_test::pattern_bytes(c.length, c.offset + 7);
        HX_se_data r(c.name, c.offset);
        r.set_dir(c.dir);
        r.set_ea(c.ea);
        r.set_last(c.last);
        r.set_attributes(c.attributes);
        // Skipped for length 0, so the record has no payload and get_bytes() of the copy read back
        // must be null.
        if (c.length) r.set_bytes(reinterpret_cast<const uint8_t*>(payload.data()), c.length);
        const auto b = serialized(r);
        // o is where the six fields start: 4 bytes for L, 2n for the name, 2 for its zero unit.
        // For the two-unit name of the "one byte" case n is 2 and o is 10, so c stands at 34 and
        // the stream starts at 38.
        const size_t n = wcslen(c.name), o = 2 * n + 6;
        // Stops the test on a short record, because the reads of the six 4-byte fields that follow
        // are unchecked.
        ASSERT_GE(b.size(), o + 24);
        EXPECT_EQ(be32_at(b, 0), b.size());
        // Name units are stored low byte first: U+4E2D in the "tags" case must appear as 2D, then
        // 4E.
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(b[4 + 2 * i] | (b[5 + 2 * i] << 8), c.name[i]);
        EXPECT_EQ(b[4 + 2 * n], 0);
        EXPECT_EQ(b[5 + 2 * n], 0);
        EXPECT_EQ(be32_at(b, o), c.dir ? 1u : 0u);
        EXPECT_EQ(be32_at(b, o + 4), c.ea ? 1u : 0u);
        EXPECT_EQ(be32_at(b, o + 8), c.offset);
        EXPECT_EQ(be32_at(b, o + 12), c.attributes);
        EXPECT_EQ(be32_at(b, o + 16), c.last ? 1u : 0u);
        EXPECT_EQ(be32_at(b, o + 20), c.length);
        if (c.length == 0) {
            // Without data the c field is missing too, not written as zero: 2n + 6 for L and name
            // plus 24 for the fields.
            EXPECT_EQ(b.size(), 2 * n + 30);
        } else {
            const uint32_t cl = be32_at(b, o + 24);
            // Four more bytes than the empty form, for c itself, and then the stream of cl bytes.
            EXPECT_EQ(b.size(), 2 * n + 34 + cl);
            EXPECT_EQ(cl, r.get_compressed_length());
            // The stream may be larger than its input, but within this bound: 1 byte may take up
            // to 14, and 65536 bytes up to 72102.
            EXPECT_LE(cl, static_cast<uint32_t>(c.length * 1.1 + 13));
        }
        // Starts from a default object, so whatever the getters return below must have come out of
        // the bytes.
        HX_se_data back;
        ASSERT_TRUE(back.deserialize(b.data(), static_cast<uint32_t>(b.size())));
        EXPECT_EQ(std::wstring(back.get_name().get_string()), c.name);
        EXPECT_EQ(back.get_dir(), c.dir);
        EXPECT_EQ(back.get_ea(), c.ea);
        EXPECT_EQ(back.get_last(), c.last);
        EXPECT_EQ(back.get_offset(), c.offset);
        EXPECT_EQ(back.get_attributes(), c.attributes);
        EXPECT_EQ(back.get_length(), c.length);
        if (c.length) {
            ASSERT_NE(back.get_bytes(), nullptr);
            EXPECT_EQ(std::memcmp(back.get_bytes(), payload.data(), c.length), 0);
        } else {
            EXPECT_EQ(back.get_bytes(), nullptr);
        }
    }
}

TEST(se_record_layout, folder_is_its_own_last_record_and_text_form) {
    HX_se_data r(L"\\d", 0);
    r.set_dir(true);
    // set_last was not called: marking the record as a folder is enough to make it the last one of
    // its entry.
    EXPECT_TRUE(r.get_last());
    EXPECT_EQ(std::wstring(r.to_string().get_string()),
              L"HX_se_data{name='\\d',dir='yes',ea='no',offset='0',last='yes',length='0',bytes=...}");
}

// Plain record bytes that lie about their own lengths are refused, never read past.
TEST(se_record_layout, deserialise_refuses_lengths_that_do_not_fit) {
    HX_se_data good(L"\\ab", 0);
    const std::string payload = se_test::pattern_bytes(300, 1);
    good.set_bytes(reinterpret_cast<const uint8_t*>(payload.data()), 300);
    good.set_last(true);
    const auto base = serialized(good);
    // The name has 3 units, so o is 12: length stands at 32, c at 36, and the stream starts at 40.
    const size_t o = 2 * 3 + 6;
    // Each change leaves the rest of the record valid where it can, so that one check has to catch
    // it. The truncated case cuts to 22 bytes and also rewrites L to 22; otherwise the mismatch of
    // L would hide the missing fields.
    struct forge {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
    } forges[] = {
        {"L larger than the bytes", [](auto& b) { hx_se::put_be32(b.data(), uint32_t(b.size() + 1)); }},
        {"L smaller than the bytes", [](auto& b) { hx_se::put_be32(b.data(), uint32_t(b.size() - 1)); }},
        {"name without its zero unit", [](auto& b) { std::fill(b.begin() + 4, b.end(), 0x41); }},
        {"length above 64 KiB", [&](auto& b) { hx_se::put_be32(b.data() + o + 20, 65537); }},
        {"length that does not match the stream", [&](auto& b) { hx_se::put_be32(b.data() + o + 20, 299); }},
        {"c beyond the record", [&](auto& b) { hx_se::put_be32(b.data() + o + 24, uint32_t(b.size())); }},
        {"c short of the record", [&](auto& b) { hx_se::put_be32(b.data() + o + 24, be32_at(b, o + 24) - 1); }},
        {"c of zero", [&](auto& b) { hx_se::put_be32(b.data() + o + 24, 0); }},
        {"stream garbled", [&](auto& b) { b[o + 28 + 5] ^= 0xFF; }},
        {"truncated in the fields", [&](auto& b) { b.resize(o + 10); hx_se::put_be32(b.data(), uint32_t(b.size())); }},
        {"length 0 with a stream behind", [&](auto& b) { hx_se::put_be32(b.data() + o + 20, 0); }},
    };
    for (const auto& f : forges) {
        SCOPED_TRACE(f.what);
        // A fresh copy for each case, so that changes do not add up.
        auto b = base;
        f.change(b);
        HX_se_data r;
        EXPECT_FALSE(r.deserialize(b.data(), static_cast<uint32_t>(b.size())));
    }
    HX_se_data r;
    // Three bytes cannot even hold L, and a null pointer with size 0 must be refused in the same
    // way.
    EXPECT_FALSE(r.deserialize(base.data(), 3));
    EXPECT_FALSE(r.deserialize(nullptr, 0));
}

// The fresh info block is 84 bytes, and the archive ends with its size and the magic.
TEST(se_info_layout, info_block_and_trailer) {
    scratch_dir dir;
    const std::wstring stub = dir / L"stub.bin", archive = dir / L"a.exe";
    // These 20 bytes come back below as the start of the archive and as DataStartFileOffset. The
    // stub need not be a real executable for the archive to be written.
    testing_support::write_file(stub, std::string("MZ-not-really-a-stub"));
    ASSERT_TRUE(se_test::write_archive(archive, stub, {{L"\\f.txt", false, "hello", FILE_ATTRIBUTE_ARCHIVE, ""}},
                                       L"pw"));
    const std::string bytes = testing_support::read_file(archive);
    // 104 is the info block of 84, its size field of 4 and the magic of 16. The pointers counted
    // back from the end rely on it.
    ASSERT_GE(bytes.size(), 104u);
    const auto* end = reinterpret_cast<const uint8_t*>(bytes.data() + bytes.size());
    EXPECT_EQ(hx_se::get_be32(end - 20), 84u);
    // The magic is 15 characters plus the zero byte written out in the literal, which belongs to
    // the 16 compared bytes.
    EXPECT_EQ(std::memcmp(end - 16, "WTPXMAGIC010702\0", 16), 0);
    EXPECT_EQ(bytes.compare(0, 20, "MZ-not-really-a-stub"), 0);

    // With a 32-byte salt after SaltLen the flags fall at 36; with a 32-byte checksum from 44 on,
    // the two file offsets fall at 76 and 80.
    const uint8_t* info = end - 104;
    EXPECT_EQ(hx_se::get_be32(info), 32u);             // SaltLen
    EXPECT_EQ(hx_se::get_be32(info + 36), 1u);         // Flags: one file
    EXPECT_EQ(hx_se::get_be32(info + 40), 32u);        // ChecksumLen
    EXPECT_EQ(hx_se::get_be32(info + 76), 20u);        // DataStartFileOffset: behind the stub
    EXPECT_EQ(hx_se::get_be32(info + 80), bytes.size() - 104);  // DataEndFileOffset: before the info

    HX_se_file_manager m(archive.c_str());
    auto read = m.get_info();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->serialized_size(), 84u);
    EXPECT_EQ(read->get_flags(), 1u);
    const std::wstring text = read->to_string().get_string();
    // rfind with position 0 can match at the start alone, so this is a test for the prefix.
    EXPECT_EQ(text.rfind(L"HX_se_info{SaltLen=32,Salt=[", 0), 0u) << testing_support::narrow(text);
    EXPECT_NE(text.find(L",Flags=1,ChecksumLen=32,Checksum=["), std::wstring::npos);
}

TEST(se_info_layout, deserialise_refuses_lengths_that_do_not_fit) {
    HX_se_info fresh;
    ASSERT_TRUE(fresh.update_salt());
    ASSERT_TRUE(fresh.update_checksum(L"pw"));
    const auto base = serialized(fresh);
    ASSERT_EQ(base.size(), 84u);
    // Beside the 32 bytes of salt the block has 52 more, and 0xFFFFFFF0 + 52 wraps to 36 in 32
    // bits, so a plain sum would seem to fit. Behind ChecksumLen 40 bytes remain, too few for 53,
    // while 31 would leave one byte over.
    const std::pair<const char*, std::function<void(std::vector<uint8_t>&)>> forges[] = {
        {"salt longer than the block", [](auto& b) { hx_se::put_be32(b.data(), 0xFFFFFFF0u); }},
        {"checksum longer than the block", [](auto& b) { hx_se::put_be32(b.data() + 40, 53); }},
        {"checksum shorter than the block", [](auto& b) { hx_se::put_be32(b.data() + 40, 31); }},
        {"bytes behind the block", [](auto& b) { b.push_back(0); }},
        {"block cut short", [](auto& b) { b.pop_back(); }},
    };
    for (const auto& [what, change] : forges) {
        SCOPED_TRACE(what);
        auto b = base;
        change(b);
        HX_se_info r;
        EXPECT_FALSE(r.deserialize(b.data(), static_cast<uint32_t>(b.size())));
    }
}

TEST(se_verifier, right_password_wrong_password_and_changed_crc) {
    HX_se_info info;
    // The salt has to come first: the checksum is encrypted under a key made from password and
    // salt, so a later change of salt would leave it unreadable.
    ASSERT_TRUE(info.update_salt());
    ASSERT_TRUE(info.update_checksum(L"correct horse"));
    EXPECT_TRUE(info.verify_checksum(L"correct horse"));
    EXPECT_FALSE(info.verify_checksum(L"correct hors"));
    EXPECT_FALSE(info.verify_checksum(L"Correct horse"));
    EXPECT_FALSE(info.verify_checksum(L""));

    // Open the verifier, change one byte of its stored CRC, close it again: the password no longer passes.
    const auto base = serialized(info);
    uint32_t salt_length = 0;
    const uint8_t* salt = info.get_salt(&salt_length);
    // One pair of ciphers serves all five rounds, so crypt has to start afresh on each call. If it
    // carried state over, the CRC comparison in the loop would fail from the second round on.
    auto dec = HX_se_cipher::create(L"correct horse", salt, salt_length, HX_se_cipher::mode_decrypt);
    auto enc = HX_se_cipher::create(L"correct horse", salt, salt_length, HX_se_cipher::mode_encrypt);
    ASSERT_TRUE(dec && enc);
    // 28 to 31 are the bytes of the stored CRC; 0 lies in the 28 bytes it covers, so damage on
    // either side must be noticed.
    for (int at : {28, 29, 30, 31, 0}) {
        SCOPED_TRACE(at);
        auto b = base;
        // 44 is SaltLen 4, salt 32, Flags 4 and ChecksumLen 4.
        uint8_t* checksum = b.data() + 44;
        ASSERT_TRUE(dec->crypt(checksum, 32));
        // Shows that decryption gave the real plaintext before a byte is changed; without it the
        // refusal below could come from a wrong key.
        EXPECT_EQ(HX_se_info::crc32_of(checksum, 28), hx_se::get_be32(checksum + 28));
        checksum[at] ^= 0x01;
        ASSERT_TRUE(enc->crypt(checksum, 32));
        HX_se_info changed;
        // The lengths are untouched, so parsing still succeeds and the refusal is left to
        // verify_checksum.
        ASSERT_TRUE(changed.deserialize(b.data(), static_cast<uint32_t>(b.size())));
        EXPECT_FALSE(changed.verify_checksum(L"correct horse"));
    }
}

TEST(se_verifier, crc_is_zlibs_ieee_crc) {
    const uint8_t text[] = "123456789";
    // 0xCBF43926 is the standard check value of this CRC for the nine digits. The length 9 leaves
    // out the zero that ends the literal.
    EXPECT_EQ(HX_se_info::crc32_of(text, 9), 0xCBF43926u);
}

// A self-extractor is recognised by its last 16 bytes and nothing else.
TEST(se_detection, last_sixteen_bytes) {
    scratch_dir dir;
    // The explicit length keeps the zero byte at the end; without it the string would stop after
    // 15 characters.
    const std::string magic("WTPXMAGIC010702\0", 16);
    const std::wstring exact = dir / L"exact.exe";
    testing_support::write_file(exact, "some stub bytes" + magic);
    EXPECT_TRUE(HX_se_detection::is_selfextractor(exact.c_str()));
    EXPECT_TRUE(HX_se_detection::is_selfextractor_exe(exact.c_str()));
    for (size_t at = 0; at < 16; ++at) {
        SCOPED_TRACE(at);
        std::string changed = "some stub bytes" + magic;
        // The text before the magic is 15 bytes long, so 15 + at walks through the magic. The flip
        // turns a letter into its other case and the final zero into a space.
        changed[15 + at] ^= 0x20;
        const std::wstring p = dir / L"changed.exe";
        testing_support::write_file(p, changed);
        EXPECT_FALSE(HX_se_detection::is_selfextractor(p.c_str()));
    }
    for (size_t n : {0, 1, 15}) {
        SCOPED_TRACE(n);
        const std::wstring p = dir / L"short.exe";
        // Takes the last n bytes of the magic: an empty file for 0, the zero byte for 1, and all
        // but the first letter for 15.
        testing_support::write_file(p, magic.substr(16 - n));
        EXPECT_FALSE(HX_se_detection::is_selfextractor(p.c_str()));
    }
    const std::wstring only_magic = dir / L"m.exe";
    testing_support::write_file(only_magic, magic);
    EXPECT_TRUE(HX_se_detection::is_selfextractor(only_magic.c_str()));
    EXPECT_FALSE(HX_se_detection::is_selfextractor((dir / L"missing.exe").c_str()));
}

TEST(se_detection, executable_variant_checks_the_extension) {
    scratch_dir dir;
    const std::string content = std::string("stub") + std::string("WTPXMAGIC010702\0", 16);
    // Letter case does not matter, and the name must end in the extension: "e.exe.txt" and
    // "f.exe2" both contain .exe and are still refused.
    const std::pair<const wchar_t*, bool> names[] = {
        {L"a.exe", true}, {L"B.EXE", true}, {L"c.Exe", true}, {L"d.txt", false},
        {L"e.exe.txt", false}, {L"noext", false}, {L"f.exe2", false},
    };
    for (const auto& [name, expected] : names) {
        SCOPED_TRACE(testing_support::narrow(name));
        const std::wstring p = dir / name;
        testing_support::write_file(p, content);
        EXPECT_EQ(HX_se_detection::is_selfextractor_exe(p.c_str()), expected);
        // The plain variant goes by content and accepts the same file under every one of these
        // names.
        EXPECT_TRUE(HX_se_detection::is_selfextractor(p.c_str()));
    }
    // The dot here belongs to the folder, so the search for an extension must not reach past the
    // last separator of the path.
    CreateDirectoryW((dir / L"g.exe").c_str(), nullptr);
    const std::wstring inside = dir / L"g.exe\\plain";
    testing_support::write_file(inside, content);
    EXPECT_FALSE(HX_se_detection::is_selfextractor_exe(inside.c_str()));
}

TEST(se_detection, handle_variant_leaves_handle_open_behind_the_magic) {
    scratch_dir dir;
    const std::wstring p = dir / L"h.bin";
    const std::string content = std::string("0123456789") + std::string("WTPXMAGIC010702\0", 16);
    testing_support::write_file(p, content);
    vd::unique_file f(CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(f);
    EXPECT_TRUE(HX_se_detection::is_selfextractor(f.get()));
    LARGE_INTEGER zero{}, at{};
    ASSERT_TRUE(SetFilePointerEx(f.get(), zero, &at, FILE_CURRENT));
    // 26 here: 10 digits and the 16 bytes of the magic. Callers that go on using the handle must
    // expect the file position at the end.
    EXPECT_EQ(at.QuadPart, static_cast<LONGLONG>(content.size()));
    // The position is now at the end of the file, so this second call passes only if the function
    // seeks for itself.
    EXPECT_TRUE(HX_se_detection::is_selfextractor(f.get()));
    EXPECT_FALSE(HX_se_detection::is_selfextractor(INVALID_HANDLE_VALUE));
}
