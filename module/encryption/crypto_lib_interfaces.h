#pragma once
// The binary interface of the product's crypto library (qorcc64.dll, qorccf64.dll): the factory export,
// the interfaces it hands out, the PKCS #5 parameter block and the algorithm descriptor. The module's
// binding (Crypto_lib) and the library itself both compile against this header, so the slot positions
// and record offsets below are checked at compile time on both sides.
//
// Every library object starts with the same two slots: 0 names the object's interface type (the binding
// compares it with the type it asked for), 1 releases the object. Operations report a status: 0 is
// success, anything else a KRC_status code. No C++ exception crosses the library's edge.
#include <cstddef>
#include <cstdint>

namespace krc {

// Status codes of the library (and of the binding's exceptions).
enum KRC_status : uint32_t {
    status_ok = 0,
    status_invalid_parameter = 0xCC000003u,
    status_not_supported = 0xCC000005u,
    status_crypto_failure = 0xCC000006u,
    status_initialization = 0xCC000007u,
    status_no_memory = 0xCC000008u,
    status_interface_not_found = 0xCC00000Au,
};

// Algorithm identifiers reported by describe_algorithm.
constexpr uint32_t algorithm_aes256_any_length = 0x12;  // AES-256, CBC with ciphertext stealing
constexpr uint32_t algorithm_aes256_ecb = 0x11;         // AES-256, whole blocks only (disk sectors)

// Pseudo-random function reported back by the PKCS #5 generation.
constexpr uint32_t prf_hmac_sha256 = 0x00000256u;

// Interface type names, as asked of the factory.
constexpr char type_factory[] = "KRCi_factory";
constexpr char type_buffer[] = "KRCi_buffer";
constexpr char type_pkcs5_hash_gen[] = "KRCi_crypto_pkcs5_hash_gen";
constexpr char type_disk_algs[] = "KRCi_crypto_disk_algs";

#pragma pack(push, 1)
// Parameter block of the PKCS #5 generation. The salt area always holds 32 bytes; a shorter salt is
// zero-filled by the caller, and the whole area is the salt the library uses.
struct pkcs5_params {
    uint8_t salt[32];         // 0
    uint32_t iterations;      // 32
    uint32_t prf;             // 36, returned by the library
    uint8_t derived[512];     // 40, returned by the library
    uint32_t derived_length;  // 552, requested by the caller
};

// Information record filled by an algorithm's get_info.
struct algorithm_info {
    uint32_t id;                // 0
    uint32_t key_bytes;         // 4
    uint32_t block_bytes;       // 8
    uint32_t iv_bytes;          // 12
    uint32_t flags;             // 16, info_flag_* below
    char name[250];             // 20, NUL-terminated
    uint32_t context_size;      // 270, bytes of the key context the caller allocates
};
#pragma pack(pop)

constexpr uint32_t info_flag_fips_build = 1;      // reported by the FIPS build
constexpr uint32_t info_flag_any_length = 2;      // crypt accepts any data length from 1 byte

using get_info_fn = void (*)(algorithm_info* info);
using set_key_fn = uint32_t (*)(uint32_t key_length, const uint8_t* key, uint32_t context_size, void* context);
using self_test_fn = uint32_t (*)();
using clear_key_fn = void (*)(uint32_t context_size, void* context);
// direction: 1 encrypts, 0 decrypts. units: 1 (the whole buffer is one unit). flags: 0.
using crypt_fn = uint32_t (*)(uint32_t encrypt, const void* context, uint32_t iv_length, const uint8_t* iv,
                              uint32_t length, uint32_t units, const uint8_t* input, uint8_t* output,
                              uint32_t flags);

// Descriptor filled by describe_algorithm. Members left null are not offered by the build.
struct algorithm_descriptor {
    get_info_fn get_info;    // 0
    set_key_fn set_key;      // 8
    self_test_fn self_test;  // 16
    clear_key_fn clear_key;  // 24
    void* reserved[3];       // 32, 40, 48
    crypt_fn crypt;          // 56
};

static_assert(offsetof(pkcs5_params, iterations) == 32);
static_assert(offsetof(pkcs5_params, prf) == 36);
static_assert(offsetof(pkcs5_params, derived) == 40);
static_assert(offsetof(pkcs5_params, derived_length) == 552);
static_assert(offsetof(algorithm_info, context_size) == 270);
static_assert(offsetof(algorithm_descriptor, set_key) == 8);
static_assert(offsetof(algorithm_descriptor, crypt) == 56);

}  // namespace krc

// Slot 0 and 1 of every object the library hands out.
class KRCi_object {
public:
    virtual const char* type_name() const = 0;  // 0
    virtual void release() = 0;                 // 1
protected:
    ~KRCi_object() = default;  // objects are released, never deleted by the caller
};

class KRCi_factory : public KRCi_object {
public:
    virtual uint32_t shutdown() = 0;                                              // 2
    virtual KRCi_object* get_interface(const char* type_name, uint32_t reserved) = 0;  // 3
protected:
    ~KRCi_factory() = default;
};

// Only the slots named here are the library's contract; an unused_N slot holds the place of a method
// whose meaning the product's library keeps to itself, and the module never calls one.
class KRCi_buffer : public KRCi_object {
public:
    virtual void unused_2() = 0;
    virtual void unused_3() = 0;
    virtual void unused_4() = 0;
    virtual void unused_5() = 0;
    virtual void unused_6() = 0;
    virtual void unused_7() = 0;
    virtual void unused_8() = 0;
    virtual uint32_t set_content(const void* bytes, uint32_t length) = 0;  // 9
protected:
    ~KRCi_buffer() = default;
};

class KRCi_crypto_pkcs5_hash_gen : public KRCi_object {
public:
    virtual uint32_t generate(const KRCi_buffer* password, krc::pkcs5_params* params) = 0;  // 2
protected:
    ~KRCi_crypto_pkcs5_hash_gen() = default;
};

class KRCi_crypto_disk_algs : public KRCi_object {
public:
    virtual void unused_2() const = 0;
    virtual bool describe_algorithm(uint32_t index, krc::algorithm_descriptor* out) const = 0;  // 3
protected:
    ~KRCi_crypto_disk_algs() = default;
};

// The library's one export, "KRC_create_interface_factory". Null when the library cannot start.
using KRC_create_interface_factory_fn = KRCi_factory* (*)();
constexpr char KRC_factory_export_name[] = "KRC_create_interface_factory";
