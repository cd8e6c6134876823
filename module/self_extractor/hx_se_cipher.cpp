/*
 * Derives a key once from password and salt, then runs buffers through the crypto library with
 * that key and the fixed initialisation value. The mode chosen at creation sets the direction for
 * the object's whole life, and crypt_copy works by calling crypt on a duplicate.
 */
#include "hx_se_cipher.h"

#include "crypto_lib.h"
#include "vd_string.h"

#include <cstring>

namespace {

// The archive initialisation value. It is part of the archive format: changing it makes every existing
// self-extractor unreadable by a new stub and the other way round.
constexpr uint8_t k_archive_iv[32] = {
    0x6B, 0xF0, 0xC8, 0xF4, 0x80, 0x95, 0xE6, 0x10, 0x87, 0x2A, 0xE1, 0x88, 0xF0, 0x92, 0x01, 0x7F,
    0x7B, 0x2B, 0x65, 0x6D, 0x8E, 0x4E, 0x2E, 0x12, 0x16, 0x63, 0x33, 0xCF, 0x0F, 0xEC, 0xEF, 0x83};

}  // namespace

std::unique_ptr<HX_se_cipher> HX_se_cipher::create(const wchar_t* password, const uint8_t* salt,
                                                   uint32_t salt_length, int mode) {
    if (!password || !salt || salt_length != salt_size) return nullptr;
    // The constructor is private, so std::make_unique cannot be used here.
    std::unique_ptr<HX_se_cipher> cipher(new HX_se_cipher(mode));
    if (!Crypto_lib::generate_password(password, salt, 0, cipher->key_.data(), iterations)) return nullptr;
    return cipher;
}

HX_se_cipher::~HX_se_cipher() = default;

bool HX_se_cipher::crypt(uint8_t* buffer, uint32_t length) const {
    // A null buffer is accepted with length 0, which succeeds without reaching the library.
    if (!buffer && length) return false;
    if (length == 0) return true;
    if (mode_ == mode_encrypt) return Crypto_lib::lib_encrypt_buffer(key_.data(), k_archive_iv, buffer, length);
    return Crypto_lib::lib_decrypt_buffer(key_.data(), k_archive_iv, buffer, length);
}

std::unique_ptr<uint8_t[]> HX_se_cipher::crypt_copy(const uint8_t* buffer, uint32_t length) const {
    // Length 0 still allocates one byte, so an empty input returns a non-null pointer and null
    // keeps meaning failure.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[length ? length : 1]);
    if (length) std::memcpy(copy.get(), buffer, length);
    if (!crypt(copy.get(), length)) return nullptr;
    return copy;
}
