// The body block against the installed crypto library and the linked zlib: its layout, its encrypted
// region, and what the reader refuses to inflate.
#include "crypto_lib.h"
#include "hx_attachment_body.h"
#include "hx_attachment_format.h"
#include "test_support.h"

#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace af = hx_attachment_format;
namespace body = hx_attachment_body;

namespace {

// Seals generated sources, works out the expected layout from a separately made zlib stream, and
// then opens and inflates the blocks again. The length d of that stream fixes everything else: the
// block is d + 31 bytes long and its encrypted part ends at the next 16-byte boundary past d. Both
// directions share this one key, so a failed read points to the layout, the chunk size or the
// announced size. The generators run on fixed seeds, which makes a failure repeatable.
const unsigned char k_key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// The few repeated words compress well, in contrast to random_bytes. The last word may overshoot
// n, so the result is cut to exactly n bytes.
std::vector<unsigned char> text_like(size_t n, unsigned seed) {
    static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\r\n", "key ", "attachment ", "0123 "};
    std::mt19937 rng(seed);
    std::vector<unsigned char> out;
    while (out.size() < n) {
        const char* w = words[rng() % 7];
        out.insert(out.end(), w, w + strlen(w));
    }
    out.resize(n);
    return out;
}

std::vector<unsigned char> random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> out(n);
    for (auto& b : out) b = static_cast<unsigned char>(rng());
    return out;
}

std::vector<unsigned char> zlib_of(const std::vector<unsigned char>& source) {
    // compress reads d as the room available and replaces it with the length written, so the
    // buffer is cut to d afterwards.
    uLongf d = static_cast<uLongf>(af::zlib_room(static_cast<std::uint32_t>(source.size())));
    std::vector<unsigned char> out(d);
    EXPECT_EQ(compress(out.data(), &d, source.data(), static_cast<uLong>(source.size())), Z_OK);
    out.resize(d);
    return out;
}

bool all_zero(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// Opens and inflates a sealed copy, as the reader does.
std::vector<unsigned char> read_back(const HX_byte_buffer& sealed, std::uint32_t size, std::uint32_t chunk, int& zres) {
    // Opening changes the buffer in place. Working on a copy lets a caller read the same sealed
    // block again with another chunk size or announced size.
    HX_byte_buffer copy;
    copy.append(sealed.data(), sealed.size());
    EXPECT_TRUE(body::open(copy, k_key, chunk));
    // At least one byte is allocated so that inflate gets a real pointer even for size 0; the
    // resize below restores the asked length.
    std::vector<unsigned char> out(size ? size : 1);
    std::uint64_t produced = 0;
    zres = body::inflate(copy, out.data(), size, produced);
    out.resize(size);
    return out;
}

}  // namespace

TEST(attachment_body, layout_and_round_trip) {
    // Lengths around the block size of the cipher, text and random content.
    std::vector<std::vector<unsigned char>> sources = {{'x'}, text_like(100, 1), text_like(70'000, 2),
                                                       random_bytes(1000, 3), random_bytes(200'000, 4)};
    bool seen_multiple_of_16 = false;
    // A stream whose length is a multiple of 16 is the edge case where a whole extra block is
    // encrypted: d = 32 gives 48, while d = 33 also gives 48. Sources are tried until one
    // compresses to such a length.
    for (size_t n = 20; n < 200 && !seen_multiple_of_16; ++n) {
        auto s = random_bytes(n, static_cast<unsigned>(n));
        if (zlib_of(s).size() % 16 == 0) {
            sources.push_back(s);
            seen_multiple_of_16 = true;
        }
    }
    ASSERT_TRUE(seen_multiple_of_16);
    for (const auto& source : sources) {
        const auto stream = zlib_of(source);
        const size_t d = stream.size();
        HX_byte_buffer sealed;
        ASSERT_TRUE(body::seal(source.data(), static_cast<std::uint32_t>(source.size()), k_key, sealed));
        ASSERT_EQ(sealed.size(), d + 31) << source.size();
        // The encrypted region ends 1 to 16 bytes behind the stream; the rest stays zero.
        const size_t encrypted = (d / 16) * 16 + 16;
        EXPECT_TRUE(all_zero(sealed.data() + encrypted, d + 31 - encrypted)) << source.size();
        EXPECT_FALSE(all_zero(sealed.data() + d, encrypted - d)) << source.size();  // zeros behind the stream, encrypted
        EXPECT_NE(std::vector<unsigned char>(sealed.data(), sealed.data() + d), stream);
        // Starts at a value other than Z_OK, so the check below passes only if read_back stored a
        // result.
        int zres = 1;
        EXPECT_EQ(read_back(sealed, static_cast<std::uint32_t>(source.size()), 0, zres), source) << source.size();
        EXPECT_EQ(zres, Z_OK);
    }
}

TEST(attachment_body, large_bodies_are_the_single_call_stream_encrypted) {
    // Sources whose stream spans many of the writer's output steps and whose block is larger than the
    // stretch made resident ahead of zlib: the block must be exactly what single-call compression and
    // one encryption of the region give.
    const std::vector<std::vector<unsigned char>> sources = {random_bytes(10'500'000, 21), text_like(24'000'000, 22)};
    for (const auto& source : sources) {
        auto expected = zlib_of(source);
        const size_t d = expected.size();
        expected.resize(d + 31, 0);
        ASSERT_TRUE(Crypto_lib::lib_encrypt_buffer(k_key, af::k_body_iv, expected.data(),
                                                   static_cast<std::uint32_t>(af::encrypted_length(d))));
        HX_byte_buffer sealed;
        ASSERT_TRUE(body::seal(source.data(), static_cast<std::uint32_t>(source.size()), k_key, sealed));
        ASSERT_EQ(sealed.size(), expected.size()) << source.size();
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sealed.data())) << source.size();
    }
}

// An empty source gets no zlib stream at all: compressing nothing would still give 8 bytes and a
// block of 39. The 43 equals zlib_room(0), which is 12, plus the usual 31.
TEST(attachment_body, empty_source_is_43_zero_bytes) {
    HX_byte_buffer sealed;
    ASSERT_TRUE(body::seal(nullptr, 0, k_key, sealed));
    ASSERT_EQ(sealed.size(), 43u);
    EXPECT_TRUE(all_zero(sealed.data(), 43));
}

TEST(attachment_body, chunked_bodies_open_with_the_chunk_size_only) {
    // A writer without the FIPS mark encrypted its body 512 bytes at a time, each from the start value.
    const auto source = text_like(300'000, 9);
    auto stream = zlib_of(source);
    const size_t d = stream.size();
    stream.resize(d + 31, 0);
    // Rounds down to whole 32-byte units, as decrypted_length does for the reader. With 31 bytes
    // added first, the region still covers all d bytes of the stream.
    const size_t region = (stream.size() / 32) * 32;
    for (size_t at = 0; at < region; at += 512) {
        const size_t part = region - at < 512 ? region - at : 512;
        ASSERT_TRUE(Crypto_lib::lib_encrypt_buffer(k_key, af::k_body_iv, stream.data() + at, static_cast<uint32_t>(part)));
    }
    HX_byte_buffer sealed;
    sealed.append(stream.data(), stream.size());
    int zres = 1;
    EXPECT_EQ(read_back(sealed, static_cast<std::uint32_t>(source.size()), 512, zres), source);
    EXPECT_EQ(zres, Z_OK);
    // Chunk size 0 treats the region as one run. The restarts at every 512 bytes are then missed,
    // so the stream is damaged from the second chunk on and zlib rejects it.
    read_back(sealed, static_cast<std::uint32_t>(source.size()), 0, zres);
    EXPECT_NE(zres, Z_OK);
}

TEST(attachment_body, inflation_must_match_the_size_exactly) {
    const auto source = text_like(5000, 11);
    HX_byte_buffer sealed;
    ASSERT_TRUE(body::seal(source.data(), 5000, k_key, sealed));
    int zres = 0;
    read_back(sealed, 4999, 0, zres);
    EXPECT_EQ(zres, Z_BUF_ERROR);  // more data than announced
    read_back(sealed, 5001, 0, zres);
    EXPECT_EQ(zres, Z_DATA_ERROR);  // the stream ends before the announced size
    HX_byte_buffer tiny;
    // 31 bytes is the block length for a stream of length 0, one below the smallest plausible body
    // of 32.
    tiny.resize(31);
    std::uint64_t produced = 0;
    unsigned char out[8];
    EXPECT_EQ(body::inflate(tiny, out, 8, produced), Z_DATA_ERROR);
}
