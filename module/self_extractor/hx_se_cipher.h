#pragma once
// The archive cipher: a key derived from the password and the archive's salt, used with the archive's
// fixed initialisation value (shared by the writer and the extractor stub). Every record and the password
// verifier are encrypted on their own with it.
#include "vd_secret.h"

#include <cstdint>
#include <memory>

class HX_se_cipher {
public:
    enum { mode_encrypt = 1, mode_decrypt = 0 };
    static constexpr uint32_t key_size = 32;
    static constexpr uint32_t salt_size = 32;
    static constexpr uint32_t iterations = 1000;

    // The cipher of a password and a 32-byte salt, or null when the key cannot be derived.
    static std::unique_ptr<HX_se_cipher> create(const wchar_t* password, const uint8_t* salt, uint32_t salt_length,
                                                int mode);
    virtual ~HX_se_cipher();
    HX_se_cipher(const HX_se_cipher&) = delete;
    HX_se_cipher& operator=(const HX_se_cipher&) = delete;

    // Encrypts (mode 1) or decrypts (any other mode) in place.
    bool crypt(uint8_t* buffer, uint32_t length) const;
    // The same into a new buffer; null on failure.
    std::unique_ptr<uint8_t[]> crypt_copy(const uint8_t* buffer, uint32_t length) const;

private:
    explicit HX_se_cipher(int mode) : mode_(mode) {}

    vd::secret_array<uint8_t, key_size> key_;
    int mode_;
};
