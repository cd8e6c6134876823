// Crypto_lib against the installed crypto library, with the product key redirected to a sandbox so the
// FIPS switch and the install folder can change without touching the shared prefix.
#include "crypto_lib.h"
#include "registry_sandbox.h"

#include <cstring>
#include <random>
#include <vector>

namespace {

using testing_support::install_dir;
using testing_support::registry_sandbox;
using testing_support::process_trace;

const wchar_t k_product[] = L"SOFTWARE\\Halvorn\\Ormaline";

// The standard fixes the output of mt19937, so a seed gives the same bytes on every run; the cast
// keeps the low 8 bits of each number.
std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
}

// Takes two digits at a time, so "b9f7" becomes 0xB9, 0xF7. A single digit left at the end is
// dropped, and a pair that does not start as a number makes std::stoi throw.
std::vector<uint8_t> hex(const char* text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; text[i] && text[i + 1]; i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(text + i, 2), nullptr, 16)));
    return out;
}

class crypto_lib : public ::testing::Test {
protected:
    // Starts each test in standard mode against the installed library. The shutdown makes the
    // first call of the test read these values instead of reusing an earlier factory.
    void SetUp() override {
        process_trace();
        Crypto_lib::shutdown_system_factory();
        registry.set_string(k_product, L"InstallDir", install_dir());
        registry.set_string(k_product, L"FipsMode", L"0");
        process_trace().clear();
    }
    void TearDown() override { Crypto_lib::shutdown_system_factory(); }

    registry_sandbox registry;
    // Different seeds keep key and IV distinct, and fixed seeds make every ciphertext repeatable
    // between runs.
    const std::vector<uint8_t> key = random_bytes(32, 1);
    const std::vector<uint8_t> iv = random_bytes(32, 2);
};

TEST_F(crypto_lib, round_trip_of_every_length_keeps_size_and_changes_content) {
    std::vector<size_t> lengths;
    // Every length from 1 to 80 covers each remainder modulo 16 several times; the longer ones sit
    // on and around powers of two.
    for (size_t n = 1; n <= 80; ++n) lengths.push_back(n);
    for (size_t n : {127u, 128u, 129u, 1000u, 1023u, 4096u, 4099u}) lengths.push_back(n);
    for (size_t n : lengths) {
        const std::vector<uint8_t> plain = random_bytes(n, static_cast<unsigned>(n));
        // Encryption works in place, so the plain text is kept apart for the comparisons.
        std::vector<uint8_t> buffer = plain;
        ASSERT_TRUE(Crypto_lib::lib_encrypt_buffer(key.data(), iv.data(), buffer.data(), static_cast<uint32_t>(n))) << n;
        // At length 1 a cipher could map a byte to itself under some keys. The fixed seeds make
        // the outcome stable, but changing them could make this fail by chance.
        EXPECT_NE(plain, buffer) << n;
        std::vector<uint8_t> again = plain;
        ASSERT_TRUE(Crypto_lib::lib_encrypt_buffer(key.data(), iv.data(), again.data(), static_cast<uint32_t>(n)));
        EXPECT_EQ(buffer, again) << "same key and IV give the same bytes, length " << n;
        ASSERT_TRUE(Crypto_lib::lib_decrypt_buffer(key.data(), iv.data(), buffer.data(), static_cast<uint32_t>(n))) << n;
        EXPECT_EQ(plain, buffer) << n;
    }
}

TEST_F(crypto_lib, short_buffers_under_one_key_and_iv_are_not_a_shared_key_stream) {
    // With a key stream, c1 ^ c2 would equal p1 ^ p2 for any two messages of the same length.
    for (uint32_t n : {1u, 5u, 15u}) {
        // The two messages differ in every bit, so p1 ^ p2 is 0xFF at each position and a shared
        // key stream would make the count below equal n.
        std::vector<uint8_t> a(n, 0x00), b(n, 0xFF);
        ASSERT_TRUE(Crypto_lib::lib_encrypt_buffer(key.data(), iv.data(), a.data(), n));
        ASSERT_TRUE(Crypto_lib::lib_encrypt_buffer(key.data(), iv.data(), b.data(), n));
        size_t all_ones = 0;
        for (uint32_t i = 0; i < n; ++i) all_ones += (a[i] ^ b[i]) == 0xFF;
        // Single positions may give 0xFF by chance, so only a full count fails. For n = 1 that
        // leaves no room: the one byte must not give 0xFF.
        EXPECT_LT(all_ones, n) << n;
    }
}

TEST_F(crypto_lib, chunked_decryption_restores_a_buffer_encrypted_chunk_by_chunk) {
    const uint32_t chunk = 4096;
    // Three whole chunks, three chunks and a tail, and less than one chunk: 12288, 12411 and 4095
    // bytes.
    for (uint32_t length : {chunk * 3, chunk * 3 + 123, chunk - 1}) {
        const std::vector<uint8_t> plain = random_bytes(length, length);
        std::vector<uint8_t> buffer = plain;
        // Each piece starts afresh with the same key and IV. For 12411 bytes the offsets are 0,
        // 4096, 8192 and 12288, and the last piece is 123 bytes.
        for (uint32_t off = 0; off < length; off += chunk)
            ASSERT_TRUE(Crypto_lib::lib_encrypt_buffer(key.data(), iv.data(), buffer.data() + off,
                                                       std::min(chunk, length - off)));
        // Copied while still encrypted, because the next call decrypts the buffer in place.
        std::vector<uint8_t> whole = buffer;
        ASSERT_TRUE(Crypto_lib::lib_decrypt_buffer(key.data(), iv.data(), buffer.data(), length, chunk)) << length;
        EXPECT_EQ(plain, buffer) << length;
        // A buffer shorter than one chunk was encrypted in a single piece, so decrypting it whole
        // would restore it and the inequality would not hold.
        if (length > chunk) {
            // Chunk size 0 decrypts the whole buffer at once, which does not undo chunk-wise encryption.
            ASSERT_TRUE(Crypto_lib::lib_decrypt_buffer(key.data(), iv.data(), whole.data(), length, 0));
            EXPECT_NE(plain, whole);
        }
    }
    EXPECT_TRUE(process_trace().contains(L"Decryption performed chunks wise on the buffer.\n"));
}

TEST_F(crypto_lib, generate_hash_is_pbkdf2_hmac_sha256_of_the_utf16_password) {
    // Expected values computed independently (PBKDF2-HMAC-SHA256 over the UTF-16LE password bytes).
    std::vector<uint8_t> salt(32);
    for (int i = 0; i < 32; ++i) salt[i] = static_cast<uint8_t>(i);
    uint8_t key32[32] = {};
    // The two letters outside ASCII make the encoding matter: U+00E4 is E4 00 in UTF-16LE but C3
    // A4 in UTF-8, which would derive another key.
    ASSERT_TRUE(Crypto_lib::generate_password(L"p\u00e4ssw\u00f6rd", salt.data(), 7, key32, 1000));
    EXPECT_EQ(hex("b9f714c6b2f1d823c72a4104aa844aeef4bddaa5f5b6515c6b85fbf78f8bb080"),
              std::vector<uint8_t>(key32, key32 + 32));

    // A short salt fills the front of the 32-byte salt area; the rest stays zero.
    const uint8_t short_salt[4] = {0xA1, 0xB2, 0xC3, 0xD4};
    uint8_t derived[20] = {};
    uint32_t value = 0;
    ASSERT_TRUE(Crypto_lib::generate_hash(L"pw", 2, short_salt, 4, 20, &value, derived));
    EXPECT_EQ(hex("7280290d62384d30c0c4d0edaa2125e653352c08"), std::vector<uint8_t>(derived, derived + 20));
    EXPECT_NE(0u, value);

    // Both calls must be refused before any data is touched: 513 bytes would overrun the 20-byte
    // output, and a 33-byte salt would be read past the 4-byte array.
    EXPECT_FALSE(Crypto_lib::generate_hash(L"pw", 2, short_salt, 4, 513, &value, derived));
    EXPECT_FALSE(Crypto_lib::generate_hash(L"pw", 2, short_salt, 33, 20, &value, derived));
}

TEST_F(crypto_lib, fips_switch_chooses_the_library_on_each_initialisation) {
    // Starts as true so that the false expected below shows the call wrote the value.
    bool fips = true;
    ASSERT_TRUE(Crypto_lib::get_fips_mode(fips));
    EXPECT_FALSE(fips);
    EXPECT_NE(nullptr, GetModuleHandleW(L"qorcc64.dll"));

    // The switch must work as registry text and as a number; `dword` selects which kind is stored.
    struct {
        const char* what;
        bool dword;
        bool expected;
    } cases[] = {{"text 1", false, true}, {"number 1", true, true}};
    for (const auto& c : cases) {
        // The mode is chosen at initialisation, so a changed value takes effect only after a
        // shutdown.
        Crypto_lib::shutdown_system_factory();
        if (c.dword)
            registry.set_dword(k_product, L"FipsMode", 1);
        else
            registry.set_string(k_product, L"FipsMode", L"1");
        ASSERT_TRUE(Crypto_lib::get_fips_mode(fips)) << c.what;
        EXPECT_EQ(c.expected, fips) << c.what;
    }
    EXPECT_NE(nullptr, GetModuleHandleW(L"qorccf64.dll"));

    // The FIPS build is the one answering now: it refuses a single PBKDF2 iteration, and it decrypts
    // whole buffers even when a chunk size is given.
    const uint8_t salt[32] = {};
    uint8_t derived[32];
    EXPECT_FALSE(Crypto_lib::generate_hash(L"pw", 1, salt, 32, 32, nullptr, derived));
    EXPECT_TRUE(Crypto_lib::generate_hash(L"pw", 1000, salt, 32, 32, nullptr, derived));
    // 300 bytes are encrypted in one piece and decrypted with chunk size 100, so the plain text
    // returns only if the chunk size is ignored.
    std::vector<uint8_t> plain = random_bytes(300, 3), buffer = plain;
    ASSERT_TRUE(Crypto_lib::lib_encrypt_buffer(key.data(), iv.data(), buffer.data(), 300));
    ASSERT_TRUE(Crypto_lib::lib_decrypt_buffer(key.data(), iv.data(), buffer.data(), 300, 100));
    EXPECT_EQ(plain, buffer);
    // The trace has not been cleared since SetUp, and the only decryption in this test is the one
    // above.
    EXPECT_FALSE(process_trace().contains(L"chunks wise"));

    // Another value, or none, is standard mode again.
    for (const wchar_t* text : {L"yes", L"01", L""}) {
        // The variable is still true from the FIPS cases, so the first round also shows it being
        // reset. "01" shows that the text is not compared as a number.
        Crypto_lib::shutdown_system_factory();
        registry.set_string(k_product, L"FipsMode", text);
        ASSERT_TRUE(Crypto_lib::get_fips_mode(fips));
        EXPECT_FALSE(fips);
    }
    Crypto_lib::shutdown_system_factory();
    registry.remove_value(k_product, L"FipsMode");
    ASSERT_TRUE(Crypto_lib::get_fips_mode(fips));
    EXPECT_FALSE(fips);
    EXPECT_TRUE(process_trace().contains(L"This means ORMA is in non FIPS mode\n"));
}

}  // namespace
