#pragma once
// AES-256 and PBKDF2-HMAC-SHA256 from Windows CNG (bcrypt). The library's modes are built on these
// primitives only; no cipher is implemented here.
#include "vd_handle.h"
#include "vd_win.h"

#include <bcrypt.h>

#include <cstddef>
#include <cstdint>

namespace krc {

struct bcrypt_key_traits {
    using value_type = BCRYPT_KEY_HANDLE;
    static value_type invalid() noexcept { return nullptr; }
    static void close(value_type h) noexcept { ::BCryptDestroyKey(h); }
};
using unique_bcrypt_key = vd::unique_resource<bcrypt_key_traits>;

// One AES-256 key for the span of one operation: CBC over runs of blocks, and single blocks through a
// key of its own in ECB mode. A CBC key is given its IV on each call, but some CNG implementations keep
// the chain of the previous call when the IV passed is the same as last time; single blocks therefore
// never go through the CBC key, and each operation makes a fresh key.
class cng_aes_key {
public:
    // status_ok when the key could be made; the key bytes are not kept by this object.
    uint32_t open(const uint8_t key[32]) noexcept;
    // CBC over whole blocks in place, starting from iv (16 bytes, not changed).
    uint32_t cbc_encrypt(const uint8_t iv[16], uint8_t* data, size_t length) noexcept;
    uint32_t cbc_decrypt(const uint8_t iv[16], uint8_t* data, size_t length) noexcept;
    // One block through the raw cipher.
    uint32_t encrypt_block(uint8_t block[16]) noexcept;
    uint32_t decrypt_block(uint8_t block[16]) noexcept;

private:
    uint32_t run(bool encrypt, const uint8_t iv[16], uint8_t* data, size_t length) noexcept;
    uint32_t block(bool encrypt, uint8_t data[16]) noexcept;
    unique_bcrypt_key key_;        // CBC
    unique_bcrypt_key block_key_;  // ECB
};

// PBKDF2 with HMAC-SHA256 as the pseudo-random function.
uint32_t cng_pbkdf2_sha256(const uint8_t* password, size_t password_length, const uint8_t* salt,
                           size_t salt_length, uint32_t iterations, uint8_t* derived,
                           size_t derived_length) noexcept;

}  // namespace krc
