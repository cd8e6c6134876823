#include "krc_mode.h"

#include "crypto_lib_interfaces.h"
#include "krc_cng.h"
#include "vd_secret.h"

#include <cstring>

namespace krc {
namespace {

constexpr uint32_t block = 16;
constexpr int feistel_rounds = 10;

bool fold_iv(const uint8_t* iv, uint32_t iv_length, uint8_t out[16]) {
    if (!iv || (iv_length != 16 && iv_length != 32)) return false;
    memcpy(out, iv, 16);
    if (iv_length == 32)
        for (uint32_t i = 0; i < 16; ++i) out[i] ^= iv[16 + i];
    return true;
}

void xor_block(uint8_t* a, const uint8_t* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) a[i] ^= b[i];
}

// n > 16 bytes: the last block is partial (d in 1..16 bytes).
uint32_t cs3_encrypt(cng_aes_key& key, const uint8_t iv[16], uint8_t* data, uint32_t n) {
    const uint32_t full = (n - 1) / block;  // blocks before the tail, at least 1
    const uint32_t d = n - full * block;
    if (uint32_t st = key.cbc_encrypt(iv, data, full * block)) return st;
    uint8_t* prev = data + (full - 1) * block;  // C[m-1]
    uint8_t* tail = data + full * block;        // P[m], d bytes
    uint8_t x[16] = {};
    const vd::zero_scope zero_x(x);  // plain text, also when a step fails
    memcpy(x, tail, d);
    xor_block(x, prev, block);
    if (uint32_t st = key.encrypt_block(x)) return st;
    memcpy(tail, prev, d);  // the stolen part of C[m-1] goes to the end
    memcpy(prev, x, block);
    return status_ok;
}

uint32_t cs3_decrypt(cng_aes_key& key, const uint8_t iv[16], uint8_t* data, uint32_t n) {
    const uint32_t full = (n - 1) / block;
    const uint32_t d = n - full * block;
    uint8_t* prev = data + (full - 1) * block;  // holds X = E(P[m] || 0 XOR C[m-1])
    uint8_t* tail = data + full * block;        // first d bytes of C[m-1]
    uint8_t y[16];
    const vd::zero_scope zero_y(y);
    memcpy(y, prev, block);
    if (uint32_t st = key.decrypt_block(y)) return st;  // y = P[m] || 0  XOR  C[m-1]
    uint8_t c[16];
    memcpy(c, tail, d);
    memcpy(c + d, y + d, block - d);
    for (uint32_t i = 0; i < d; ++i) tail[i] = static_cast<uint8_t>(y[i] ^ c[i]);
    memcpy(prev, c, block);
    return key.cbc_decrypt(iv, data, full * block);
}

// Round function of the short-buffer permutation: AES of (round, length, half) masked with the IV.
uint32_t feistel_f(cng_aes_key& key, const uint8_t iv[16], int round, uint32_t n, uint64_t half, uint64_t& out) {
    uint8_t b[16] = {};
    const vd::zero_scope zero_b(b);
    b[0] = 0xA5;
    b[1] = static_cast<uint8_t>(round);
    b[2] = static_cast<uint8_t>(n);
    for (int i = 0; i < 8; ++i) b[8 + i] = static_cast<uint8_t>(half >> (56 - 8 * i));
    xor_block(b, iv, block);
    if (uint32_t st = key.encrypt_block(b)) return st;
    out = 0;
    for (int i = 0; i < 8; ++i) out = (out << 8) | b[i];
    return status_ok;
}

uint32_t feistel(bool encrypt, cng_aes_key& key, const uint8_t iv[16], uint8_t* data, uint32_t n) {
    using u128 = unsigned __int128;
    const unsigned half_bits = 4 * n;  // n < 16, so each half has at most 60 bits
    const uint64_t mask = (uint64_t{1} << half_bits) - 1;
    u128 v = 0;
    for (uint32_t i = 0; i < n; ++i) v = (v << 8) | data[i];
    uint64_t left = static_cast<uint64_t>(v >> half_bits) & mask;
    uint64_t right = static_cast<uint64_t>(v) & mask;
    for (int r = 0; r < feistel_rounds; ++r) {
        const int round = encrypt ? r : feistel_rounds - 1 - r;
        uint64_t f = 0;
        if (encrypt) {
            if (uint32_t st = feistel_f(key, iv, round, n, right, f)) return st;
            const uint64_t next = left ^ (f & mask);
            left = right;
            right = next;
        } else {
            if (uint32_t st = feistel_f(key, iv, round, n, left, f)) return st;
            const uint64_t prev = right ^ (f & mask);
            right = left;
            left = prev;
        }
    }
    v = (static_cast<u128>(left) << half_bits) | right;
    for (uint32_t i = n; i-- > 0;) {
        data[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
    return status_ok;
}

}  // namespace

uint32_t aes256_any_length_crypt(bool encrypt, const uint8_t key[32], const uint8_t* iv, uint32_t iv_length,
                                 uint8_t* data, uint32_t length) noexcept {
    uint8_t chain[16];
    const vd::zero_scope zero_chain(chain);
    if (!key || !data || length == 0 || !fold_iv(iv, iv_length, chain)) return status_invalid_parameter;
    cng_aes_key aes;
    uint32_t st = aes.open(key);
    if (st == status_ok) {
        if (length < block)
            st = feistel(encrypt, aes, chain, data, length);
        else if (length % block == 0)
            // Whole blocks are plain CBC, so any whole-block prefix of a buffer decrypts on its own: the
            // attachment body relies on it (its reader decrypts a region that may be longer or shorter
            // than the one the writer encrypted, always covering the stream).
            st = encrypt ? aes.cbc_encrypt(chain, data, length) : aes.cbc_decrypt(chain, data, length);
        else
            st = encrypt ? cs3_encrypt(aes, chain, data, length) : cs3_decrypt(aes, chain, data, length);
    }
    return st;
}

uint32_t aes256_ecb_crypt(bool encrypt, const uint8_t key[32], uint8_t* data, uint32_t length) noexcept {
    if (!key || !data || length == 0 || length % block) return status_invalid_parameter;
    cng_aes_key aes;
    if (uint32_t st = aes.open(key)) return st;
    for (uint32_t off = 0; off < length; off += block) {
        uint32_t st = encrypt ? aes.encrypt_block(data + off) : aes.decrypt_block(data + off);
        if (st) return st;
    }
    return status_ok;
}

}  // namespace krc
