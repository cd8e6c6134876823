#pragma once
// Binding to the product's crypto library: buffer encryption with a 32-byte key and IV, and key
// derivation from passwords. The library (qorccf64.dll in FIPS mode, else qorcc64.dll, from the product's
// install folder) is loaded on first use and never unloaded. All members are static and never throw.
#include "crypto_lib_interfaces.h"
#include "vd_string.h"
#include "vd_win.h"

#include <cstdint>

class Crypto_lib {
public:
    Crypto_lib() = delete;

    static bool init_crypto_lib();
    static bool init_crypto(const VD_string& path);
    static bool get_key_value(const wchar_t* subkey, const wchar_t* value_name, REGSAM access, VD_string& out);
    // True and the FIPS flag of the last initialisation.
    static bool get_fips_mode(bool& fips);

    static bool lib_encrypt_buffer(const uint8_t key[32], const uint8_t iv[32], uint8_t* buffer, uint32_t length);
    static bool lib_decrypt_buffer(const uint8_t key[32], const uint8_t iv[32], uint8_t* buffer, uint32_t length);
    // Outside FIPS mode and with a chunk size, every whole chunk (then the rest) is decrypted on its own.
    static bool lib_decrypt_buffer(const uint8_t key[32], const uint8_t iv[32], uint8_t* buffer, uint32_t length,
                                   uint32_t chunk_size);
    // direction 0 encrypts, 1 decrypts, in place.
    static bool krcm_crypt(int direction, const uint8_t* key, uint32_t key_length, const uint8_t* iv,
                           uint32_t iv_length, uint8_t* buffer, uint32_t length);

    static bool generate_hash(const wchar_t* password, uint32_t iterations, const uint8_t* salt, uint32_t salt_length,
                              uint32_t derived_length, uint32_t* value, uint8_t* derived);
    // The 32-byte key of a password and a 32-byte salt. The key is zeroed when derivation fails, and the
    // answer says whether it succeeded.
    static bool generate_password(const wchar_t* password, const uint8_t salt[32], uint32_t ignored, uint8_t key[32],
                                  uint32_t iterations);

    static void shutdown_system_factory();

    // For programs that carry the library inside them instead of loading it: the factory comes from the
    // given function, and the registry and install folder are not consulted.
    static bool init_with_factory(KRC_create_interface_factory_fn create);

private:
    static bool ensure_initialised(const wchar_t* name);
};
