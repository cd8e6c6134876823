// The factory and the three interfaces it hands out. Each object is reference-free: get_interface makes
// a new one and release destroys it.
#include "krc_engine.h"

#include "contract_refusal.h"
#include "krc_cng.h"
#include "krc_mode.h"
#include "vd_secret.h"

#include <atomic>
#include <cstring>
#include <new>

namespace krc {
namespace {

// set_key writes this mark and checked looks for it, so a context that was never keyed, or that
// clear_key has wiped, is turned away before its key bytes are used.
constexpr uint32_t key_context_magic = 0x4B524331;  // "KRC1"

// The key context the caller allocates with the size that get_info announces.
struct key_context {
    uint32_t magic;
    uint32_t reserved;
    uint8_t key[32];
};

// --- KRCi_buffer -----------------------------------------------------------------------------------

class secure_buffer final : public KRCi_buffer {
public:
    const char* type_name() const override { return type_buffer; }
    // Only valid for an object made with new, as get_interface does; the pointer is dead once this
    // returns.
    void release() override { delete this; }

    // Slots 2 to 8 are not part of the library's contract.
    void unused_2() override { unlisted(2); }
    void unused_3() override { unlisted(3); }
    void unused_4() override { unlisted(4); }
    void unused_5() override { unlisted(5); }
    void unused_6() override { unlisted(6); }
    void unused_7() override { unlisted(7); }
    void unused_8() override { unlisted(8); }

    // Emptying first wipes the old content, so bytes must not point into this buffer. If the
    // append then runs out of memory, the buffer stays empty and does not fall back to its former
    // content.
    uint32_t set_content(const void* bytes, uint32_t length) override {
        if (length && !bytes) return status_invalid_parameter;
        if (uint32_t st = resize(0)) return st;
        return append(bytes, length);
    }

    // The library's own view of a buffer it handed out (the generator reads the password through it).
    const uint8_t* data() const { return block_.get(); }
    uint32_t length() const { return length_; }

private:
    [[noreturn]] static void unlisted(unsigned slot) noexcept {
        contract_refusal::refuse_position(L"KRCi_buffer", slot, L"the crypto library's KRCi_buffer interface");
    }

    uint32_t capacity() const { return static_cast<uint32_t>(block_.count()); }

    // Growing zeroes the bytes that come into use, and shrinking zeroes those that drop out. When
    // no memory can be had, length_ and the content stay as they were.
    uint32_t resize(uint32_t length) {
        if (length > capacity() && !grow(length)) return status_no_memory;
        if (length > length_) memset(block_.get() + length_, 0, length - length_);
        else block_.zero_from(length);
        length_ = length;
        return status_ok;
    }

    uint32_t append(const void* bytes, uint32_t length) {
        if (length && !bytes) return status_invalid_parameter;
        // Written as a subtraction because the sum could wrap: with 100 bytes held, adding
        // 0xFFFFFFF0 would give 84, and the copy would run far past the block.
        if (length > UINT32_MAX - length_) return status_invalid_parameter;
        const uint32_t old = length_;
        if (uint32_t st = resize(old + length)) return st;
        if (length) memcpy(block_.get() + old, bytes, length);
        return status_ok;
    }

    // Grows by copying into a new block; the old one is zeroed as it goes, so no copy is left behind.
    bool grow(uint32_t needed) {
        // Doubles from 64 until the request fits: 200 bytes on an empty buffer go 64, 128, 256.
        // Above half the 32-bit range doubling would wrap, so the exact size is taken and the loop
        // ends.
        uint32_t cap = capacity() ? capacity() : 64;
        while (cap < needed) cap = cap > UINT32_MAX / 2 ? needed : cap * 2;
        try {
            // The new block is complete before block_ changes, so a failed allocation leaves the
            // old content in place.
            vd::zeroing_block<uint8_t> fresh(cap);
            if (length_) memcpy(fresh.get(), block_.get(), length_);
            block_ = std::move(fresh);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    vd::zeroing_block<uint8_t> block_;  // the content, zeroed whenever a block goes
    // Never more than capacity(); the block may be larger than the content, so callers need this
    // and not the block's size.
    uint32_t length_ = 0;
};

// --- KRCi_crypto_pkcs5_hash_gen ---------------------------------------------------------------------

class pkcs5_generator final : public KRCi_crypto_pkcs5_hash_gen {
public:
    explicit pkcs5_generator(bool fips) : fips_(fips) {}
    const char* type_name() const override { return type_pkcs5_hash_gen; }
    void release() override { delete this; }

    uint32_t generate(const KRCi_buffer* password, pkcs5_params* params) override {
        if (!password || !params) return status_invalid_parameter;
        // Only a buffer of this library carries a password here.
        const char* kind = password->type_name();
        // The static_cast below is only valid for a secure_buffer. The type name is what tells it
        // apart from another implementation of the interface, so it has to be compared first.
        if (!kind || strcmp(kind, type_buffer) != 0) return status_invalid_parameter;
        const auto* own = static_cast<const secure_buffer*>(password);
        const uint32_t n = params->derived_length;
        // The derived bytes go straight into the fixed array in params, so its size is the upper
        // limit for n.
        if (n == 0 || n > sizeof(params->derived) || params->iterations == 0) return status_invalid_parameter;
        // The FIPS variant asks for at least 1000 iterations and 14 bytes (112 bits). It answers
        // with a status of its own, so a caller can tell a policy limit from a malformed request.
        if (fips_ && (params->iterations < 1000 || n < 14)) return status_not_supported;
        // Overwrites whatever the caller put there, since HMAC-SHA-256 is the one function used
        // here. It is set before the derivation runs, so it is also set when that fails.
        params->prf = prf_hmac_sha256;
        return cng_pbkdf2_sha256(own->data(), own->length(), params->salt, sizeof(params->salt),
                                 params->iterations, params->derived, n);
    }

private:
    bool fips_;
};

// --- KRCi_crypto_disk_algs --------------------------------------------------------------------------

template <uint32_t Id, bool Fips>
void fill_info(algorithm_info* info) {
    // Id and Fips are template arguments because the descriptor holds a plain function pointer,
    // which has no room for an object's state. There is no status to return, so a null info is
    // simply ignored.
    if (!info) return;
    memset(info, 0, sizeof(*info));
    info->id = Id;
    info->key_bytes = 32;
    info->block_bytes = 16;
    // ECB announces 0 because crypt_ecb ignores its IV arguments.
    info->iv_bytes = Id == algorithm_aes256_any_length ? 32 : 0;
    info->flags = (Fips ? info_flag_fips_build : 0) | (Id == algorithm_aes256_any_length ? info_flag_any_length : 0);
    const char* name = Id == algorithm_aes256_any_length ? (Fips ? "AES-256 CBC-CS2 (FIPS build)" : "AES-256 CBC-CS2")
                                                         : (Fips ? "AES-256 ECB (FIPS build)" : "AES-256 ECB");
    // Copying at most one byte less than the field leaves the last zero from the memset in place,
    // so the name is terminated even if it is cut.
    strncpy(info->name, name, sizeof(info->name) - 1);
    info->context_size = sizeof(key_context);
}

// The context may be larger than key_context but not smaller. The key is copied in, so the
// caller's own copy is not needed after this.
uint32_t set_key(uint32_t key_length, const uint8_t* key, uint32_t context_size, void* context) {
    if (key_length != 32 || !key || !context || context_size < sizeof(key_context)) return status_invalid_parameter;
    auto* ctx = static_cast<key_context*>(context);
    ctx->magic = key_context_magic;
    ctx->reserved = 0;
    memcpy(ctx->key, key, 32);
    return status_ok;
}

// The whole announced size is wiped, the magic included, so a later crypt call with this context
// is refused until set_key runs again. A null context is passed on with size 0.
void clear_key(uint32_t context_size, void* context) {
    const vd::zero_scope cleared(context, context ? context_size : 0);  // the caller's context, as this returns
}

const key_context* checked(const void* context) {
    auto* ctx = static_cast<const key_context*>(context);
    return ctx && ctx->magic == key_context_magic ? ctx : nullptr;
}

// The context, units and flags are checked before the length, so an empty request with an unkeyed
// context still fails. With a good context and length 0, null buffers are accepted.
uint32_t crypt_any_length(uint32_t encrypt, const void* context, uint32_t iv_length, const uint8_t* iv,
                          uint32_t length, uint32_t units, const uint8_t* input, uint8_t* output, uint32_t flags) {
    const key_context* ctx = checked(context);
    if (!ctx || units != 1 || flags != 0) return status_invalid_parameter;
    if (length == 0) return status_ok;  // nothing to do, like any other length
    if (!input || !output) return status_invalid_parameter;
    // The cipher works in place, so the input is first moved to the output. memmove is needed
    // because the two ranges may overlap without being equal.
    if (input != output) memmove(output, input, length);
    return aes256_any_length_crypt(encrypt != 0, ctx->key, iv, iv_length, output, length);
}

// Both pointers are required even for length 0, unlike in crypt_any_length. Whether the length
// suits whole blocks is left to aes256_ecb_crypt.
uint32_t crypt_ecb(uint32_t encrypt, const void* context, uint32_t, const uint8_t*, uint32_t length,
                   uint32_t units, const uint8_t* input, uint8_t* output, uint32_t flags) {
    const key_context* ctx = checked(context);
    if (!ctx || units != 1 || flags != 0 || !input || !output) return status_invalid_parameter;
    if (input != output) memmove(output, input, length);
    return aes256_ecb_crypt(encrypt != 0, ctx->key, output, length);
}

// Known-answer check of the primitive (FIPS-197, appendix C.3).
uint32_t self_test() {
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
    uint8_t block[16];
    // Gives 00, 11, 22 up to ff: 15 * 0x11 is 255, which still fits a byte.
    for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(i * 0x11);
    static const uint8_t expected[16] = {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf,
                                         0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89};
    if (uint32_t st = aes256_ecb_crypt(true, key, block, 16)) return st;
    return memcmp(block, expected, 16) == 0 ? status_ok : status_crypto_failure;
}

class disk_algorithms final : public KRCi_crypto_disk_algs {
public:
    explicit disk_algorithms(bool fips) : fips_(fips) {}
    const char* type_name() const override { return type_disk_algs; }
    void release() override { delete this; }
    // Slot 2 is not part of the library's contract.
    void unused_2() const override {
        contract_refusal::refuse_position(L"KRCi_crypto_disk_algs", 2,
                                          L"the crypto library's KRCi_crypto_disk_algs interface");
    }

    // A caller can list the algorithms by counting index up from 0 until this returns false; out
    // is left untouched then.
    bool describe_algorithm(uint32_t index, algorithm_descriptor* out) const override {
        if (!out || index >= k_count) return false;
        memset(out, 0, sizeof(*out));
        out->set_key = set_key;
        out->self_test = self_test;
        out->clear_key = clear_key;
        if (index == 0) {
            out->get_info = fips_ ? fill_info<algorithm_aes256_ecb, true> : fill_info<algorithm_aes256_ecb, false>;
            out->crypt = crypt_ecb;
        } else {
            out->get_info = fips_ ? fill_info<algorithm_aes256_any_length, true>
                                  : fill_info<algorithm_aes256_any_length, false>;
            out->crypt = crypt_any_length;
        }
        return true;
    }

private:
    // The else branch of describe_algorithm takes every index but 0 as the any-length algorithm,
    // so raising this count needs a branch for the new index as well.
    static constexpr uint32_t k_count = 2;
    bool fips_;
};

// --- the factory ------------------------------------------------------------------------------------

class factory final : public KRCi_factory {
public:
    explicit factory(bool fips) : fips_(fips) {}
    const char* type_name() const override { return type_factory; }
    void release() override { delete this; }
    // Only stops get_interface from making new objects. Those already handed out keep working, as
    // they hold no link to the factory, and the factory itself still has to be released.
    uint32_t shutdown() override {
        down_ = true;
        return status_ok;
    }

    KRCi_object* get_interface(const char* name, uint32_t reserved) override {
        // Null stands for a factory that is shut down, a bad argument, an unknown name or lack of
        // memory alike; the caller cannot tell them apart.
        if (down_ || !name || reserved != 0) return nullptr;
        if (strcmp(name, type_buffer) == 0) return new (std::nothrow) secure_buffer();
        if (strcmp(name, type_pkcs5_hash_gen) == 0) return new (std::nothrow) pkcs5_generator(fips_);
        if (strcmp(name, type_disk_algs) == 0) return new (std::nothrow) disk_algorithms(fips_);
        return nullptr;
    }

private:
    bool fips_;
    // Atomic so that shutdown and get_interface may run on different threads.
    std::atomic<bool> down_{false};
};

}  // namespace

// The cipher is checked on each call before a factory exists, so a failing primitive yields null
// and no object can be obtained through it.
KRCi_factory* create_factory(bool fips) noexcept {
    if (self_test() != status_ok) return nullptr;
    return new (std::nothrow) factory(fips);
}

KRCi_factory* create_standard_factory() noexcept { return create_factory(false); }

}  // namespace krc
