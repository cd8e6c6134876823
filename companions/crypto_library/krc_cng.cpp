#include "krc_cng.h"

#include "crypto_lib_interfaces.h"
#include "vd_secret.h"

#include <cstring>
#include <cwchar>
#include <limits>
#include <new>

namespace krc {
namespace {

struct bcrypt_alg_traits {
    using value_type = BCRYPT_ALG_HANDLE;
    static value_type invalid() noexcept { return nullptr; }
    static void close(value_type h) noexcept { ::BCryptCloseAlgorithmProvider(h, 0); }
};
using unique_bcrypt_alg = vd::unique_resource<bcrypt_alg_traits>;

// The providers live as long as the process: opening one is costly and closing it while the loader
// detaches a DLL is not allowed, so the owners are made once and never destroyed.
unique_bcrypt_alg open_aes(const wchar_t* chaining) noexcept {
    unique_bcrypt_alg alg;
    if (BCryptOpenAlgorithmProvider(alg.put(), BCRYPT_AES_ALGORITHM, nullptr, 0) < 0) return {};
    auto mode = const_cast<wchar_t*>(chaining);
    // The mode is set on the provider before any key is made, so keys generated from it take it
    // over. CNG wants the size in bytes with the terminator: "ChainingModeCBC" has 15 characters,
    // so (15 + 1) * 2 = 32.
    if (BCryptSetProperty(alg.get(), BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(mode),
                          static_cast<ULONG>((wcslen(mode) + 1) * sizeof(wchar_t)), 0) < 0)
        return {};
    return alg;
}

unique_bcrypt_alg open_hmac_sha256() noexcept {
    unique_bcrypt_alg alg;
    // PBKDF2 needs a keyed hash as its pseudo-random function, hence the HMAC flag on a plain
    // SHA-256 provider.
    if (BCryptOpenAlgorithmProvider(alg.put(), BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG) < 0)
        return {};
    return alg;
}

BCRYPT_ALG_HANDLE aes_cbc_provider() noexcept {
    // The static is initialised once, even when several threads arrive together. A failed open is
    // kept as well: the holder then carries a null handle and every later call returns null.
    static auto* holder = new (std::nothrow) unique_bcrypt_alg(open_aes(BCRYPT_CHAIN_MODE_CBC));
    return holder ? holder->get() : nullptr;
}

BCRYPT_ALG_HANDLE aes_ecb_provider() noexcept {
    static auto* holder = new (std::nothrow) unique_bcrypt_alg(open_aes(BCRYPT_CHAIN_MODE_ECB));
    return holder ? holder->get() : nullptr;
}

BCRYPT_ALG_HANDLE hmac_sha256_provider() noexcept {
    static auto* holder = new (std::nothrow) unique_bcrypt_alg(open_hmac_sha256());
    return holder ? holder->get() : nullptr;
}

}  // namespace

uint32_t cng_aes_key::open(const uint8_t key[32]) noexcept {
    BCRYPT_ALG_HANDLE cbc = aes_cbc_provider();
    BCRYPT_ALG_HANDLE ecb = aes_ecb_provider();
    if (!cbc || !ecb) return status_initialization;
    // With no key object buffer passed, CNG allocates and frees that memory itself.
    if (BCryptGenerateSymmetricKey(cbc, key_.put(), nullptr, 0, const_cast<PUCHAR>(key), 32, 0) < 0 ||
        BCryptGenerateSymmetricKey(ecb, block_key_.put(), nullptr, 0, const_cast<PUCHAR>(key), 32, 0) < 0)
        return status_crypto_failure;
    return status_ok;
}

uint32_t cng_aes_key::block(bool encrypt, uint8_t data[16]) noexcept {
    if (!block_key_) return status_initialization;
    ULONG done = 0;
    NTSTATUS st = encrypt ? BCryptEncrypt(block_key_.get(), data, 16, nullptr, nullptr, 0, data, 16, &done, 0)
                          : BCryptDecrypt(block_key_.get(), data, 16, nullptr, nullptr, 0, data, 16, &done, 0);
    return st >= 0 && done == 16 ? status_ok : status_crypto_failure;
}

uint32_t cng_aes_key::run(bool encrypt, const uint8_t iv[16], uint8_t* data, size_t length) noexcept {
    if (!key_) return status_initialization;
    if (length == 0) return status_ok;
    if (length % 16 || length > std::numeric_limits<ULONG>::max()) return status_invalid_parameter;
    // CNG writes the final chain value back into the IV buffer; the caller's IV stays as it was.
    uint8_t chain[16];
    const vd::zero_scope zero_chain(chain);
    memcpy(chain, iv, 16);
    ULONG done = 0;
    const auto n = static_cast<ULONG>(length);
    NTSTATUS st = encrypt ? BCryptEncrypt(key_.get(), data, n, nullptr, chain, 16, data, n, &done, 0)
                          : BCryptDecrypt(key_.get(), data, n, nullptr, chain, 16, data, n, &done, 0);
    return st >= 0 && done == n ? status_ok : status_crypto_failure;
}

uint32_t cng_aes_key::cbc_encrypt(const uint8_t iv[16], uint8_t* data, size_t length) noexcept {
    return run(true, iv, data, length);
}

uint32_t cng_aes_key::cbc_decrypt(const uint8_t iv[16], uint8_t* data, size_t length) noexcept {
    return run(false, iv, data, length);
}

uint32_t cng_aes_key::encrypt_block(uint8_t data[16]) noexcept { return block(true, data); }

uint32_t cng_aes_key::decrypt_block(uint8_t data[16]) noexcept { return block(false, data); }

uint32_t cng_pbkdf2_sha256(const uint8_t* password, size_t password_length, const uint8_t* salt,
                           size_t salt_length, uint32_t iterations, uint8_t* derived,
                           size_t derived_length) noexcept {
    BCRYPT_ALG_HANDLE prf = hmac_sha256_provider();
    if (!prf) return status_initialization;
    // The upper limits keep the casts to ULONG below from silently cutting a length.
    if (iterations == 0 || derived_length == 0 || password_length > std::numeric_limits<ULONG>::max() ||
        salt_length > std::numeric_limits<ULONG>::max() || derived_length > std::numeric_limits<ULONG>::max())
        return status_invalid_parameter;
    // An empty password is legal for PBKDF2; CNG wants a pointer all the same.
    uint8_t empty = 0;
    NTSTATUS st = BCryptDeriveKeyPBKDF2(prf, password_length ? const_cast<PUCHAR>(password) : &empty,
                                        static_cast<ULONG>(password_length), const_cast<PUCHAR>(salt),
                                        static_cast<ULONG>(salt_length), iterations, derived,
                                        static_cast<ULONG>(derived_length), 0);
    return st >= 0 ? status_ok : status_crypto_failure;
}

}  // namespace krc
