/*
 * Encrypts and decrypts buffers in place and derives keys from passwords, through interfaces
 * obtained from a factory held in file-level state. A public operation first passes
 * ensure_initialised, which on first use picks the library from the registry, or uses a factory
 * function supplied by the program. Each encryption, decryption or derivation then looks its
 * interfaces up afresh through lookup, so no interface pointer is kept between calls. Binding
 * errors travel as KRC_exception up to the nearest catch, where they are traced and become a false
 * result. After shutdown_system_factory the next operation initialises again.
 */
#include "crypto_lib.h"

#include "crypto_lib_exceptions.h"
#include "crypto_lib_interface_ptr.h"
#include "vd_handle.h"
#include "vd_secret.h"
#include "vd_trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>
#include <cwchar>
#include <memory>
#include <new>

KRC_exception::KRC_exception(uint32_t code, const char* message) noexcept : code_(code) {
    // A null message becomes empty text, and snprintf cuts a long one but still terminates it.
    // Code 0xCC000003 with "factory is NULL" gives "[0xCC000003] factory is NULL".
    snprintf(text_, sizeof(text_), "[0x%08lX] %s", static_cast<unsigned long>(code), message ? message : "");
}

namespace {

constexpr wchar_t k_product_key[] = L"SOFTWARE\\Halvorn\\Ormaline";
// The 64-bit view is requested explicitly, because a 32-bit process would otherwise be redirected
// to its own part of the registry.
constexpr REGSAM k_read_64 = 0x20119;  // KEY_READ | KEY_WOW64_64KEY
// The id that crypt_once searches for. Callers' lengths are passed on unrounded, so the
// whole-blocks-only algorithm would not do here.
constexpr uint32_t k_algorithm = krc::algorithm_aes256_any_length;

// Process-wide state. Not locked: two threads that initialise together store the same results.
bool g_initialised = false;
bool g_fips = false;
HMODULE g_library = nullptr;  // loaded once, never freed
// Filled from the library's create function and given back only by shutdown_system_factory. While
// it is null, lookup throws.
KRCi_factory* g_factory = nullptr;
// Once set it stays set, even across a shutdown, and makes init_crypto_lib skip the registry and
// the DLL.
KRC_create_interface_factory_fn g_embedded = nullptr;

// The exception text is narrow while the format is wide, hence %S.
void trace_exception(const wchar_t* name, const KRC_exception& e) { VD_trace::message(name, L"%S\n", e.text()); }

// Asks the factory for an interface by its type name and checks the type of what comes back.
template <typename T>
KRC_interface_ptr<T> lookup(const char* type, const char* not_found) {
    if (!g_factory) throw KRC_invalid_parameter_exception("factory is NULL");
    KRCi_object* object = g_factory->get_interface(type, 0);
    if (!object) throw KRC_interface_not_found_exception(not_found ? not_found : "Can't find interface");
    const char* actual = object->type_name();
    // The static_cast below checks nothing itself, so this name comparison is what justifies it.
    // It compares characters, not pointers, because the library has its own copy of the string. On
    // a mismatch no smart pointer holds the object yet, so it is released by hand.
    if (!actual || strcmp(actual, type) != 0) {
        object->release();
        throw KRC_initialization_exception("Factory returned a class of the wrong type");
    }
    return KRC_interface_ptr<T>(static_cast<T*>(object));
}

// A key context whose bytes are zeroed before the memory goes back.
class key_context {
public:
    // A size of 0 still allocates one byte, so a null get() means only that memory ran out. The
    // trailing () zeroes the bytes.
    explicit key_context(uint32_t size) : size_(size), bytes_(new (std::nothrow) uint8_t[size ? size : 1]()) {}
    key_context(const key_context&) = delete;
    key_context& operator=(const key_context&) = delete;
    uint8_t* get() const { return bytes_.get(); }
    uint32_t size() const { return size_; }

private:
    // The order of these members matters: zero_ is initialised from size_ and bytes_, so both must
    // be declared before it.
    uint32_t size_;
    std::unique_ptr<uint8_t[]> bytes_;
    vd::zero_scope zero_{bytes_.get(), bytes_ ? size_ : 0};  // goes before the bytes do
};

// Finds the algorithm, builds a key context, transforms the buffer and clears the context, all
// within one call. Nothing is cached, so every call pays for the search and the key setup.
bool crypt_once(int direction, const uint8_t* key, uint32_t key_length, const uint8_t* iv, uint32_t iv_length,
                uint8_t* buffer, uint32_t length) {
    static constexpr wchar_t name[] = L"Crypto_lib::krcm_crypt";
    // Declared outside the try block so that a failed lookup, once traced, leaves it null and
    // falls into the check below.
    KRC_interface_ptr<KRCi_crypto_disk_algs> algs;
    try {
        algs = lookup<KRCi_crypto_disk_algs>(krc::type_disk_algs, nullptr);
    } catch (const KRC_exception& e) {
        trace_exception(name, e);
    }
    if (!algs) {
        VD_trace::message(name, L"Failed to get TLVi_crypto_disk_algs interface\n");
        return false;
    }
    krc::algorithm_descriptor d{};
    krc::algorithm_info info{};
    bool found = false;
    // The enumeration ends when describe_algorithm returns false. On a match the break keeps d and
    // info as they are, and the steps below depend on both describing the same algorithm.
    for (uint32_t index = 0; algs->describe_algorithm(index, &d); ++index) {
        if (!d.get_info) continue;
        // Cleared on each round so that nothing from the previous algorithm's record can be taken
        // for this one's.
        memset(&info, 0, sizeof(info));
        d.get_info(&info);
        if (info.id == k_algorithm) {
            found = true;
            break;
        }
    }
    if (!found) {
        VD_trace::message(name, L"Did not find algorithm with ID=0x%02x \n", k_algorithm);
        return false;
    }
    // Descriptor members may be null when a build does not offer them, so both are checked before
    // being called.
    if (!d.crypt || !d.set_key) {
        VD_trace::message(name, L"Extended ORMA crypto APIs not supported by this DLL\n");
        return false;
    }
    key_context context(info.context_size);
    if (!context.get()) {
        VD_trace::message(name, L"Failed to allocate key context\n");
        return false;
    }
    uint32_t rc = d.set_key(key_length, key, context.size(), context.get());
    if (rc != 0) {
        VD_trace::message(name, L"Failed to set key context (rc=%08x) \n", rc);
        return false;
    }
    // The two sides count direction oppositely: 0 means encrypt for callers, while the library
    // expects 1 for it. Any non-zero direction therefore decrypts. The buffer is both input and
    // output and is passed as a single unit.
    rc = d.crypt(direction == 0 ? 1 : 0, context.get(), iv_length, iv, length, 1, buffer, buffer, 0);
    // Runs before rc is examined, so the context is cleared after a failed transformation too. The
    // function is optional in the descriptor.
    if (d.clear_key) d.clear_key(context.size(), context.get());
    if (rc != 0) {
        VD_trace::message(name, L"Failed to encrypt (rc=%08x) \n", rc);
        return false;
    }
    return true;
}

}  // namespace

// A failed initialisation leaves g_initialised false, so the next operation tries again instead of
// remembering the failure.
bool Crypto_lib::ensure_initialised(const wchar_t* name) {
    VD_trace::enter(name);
    return g_initialised || init_crypto_lib();
}

// Reads a string or a DWORD value as text. On false, out is left as it was.
bool Crypto_lib::get_key_value(const wchar_t* subkey, const wchar_t* value_name, REGSAM access, VD_string& out) {
    static constexpr wchar_t name[] = L"Crypto_lib::get_key_value";
    VD_trace::enter(L"Crypto_lib::open_key");
    vd::unique_hkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey, 0, access, key.put()) != ERROR_SUCCESS) {
        VD_trace::message(name, L"key is not present.\n");
        return false;
    }
    VD_trace::message(name, L"Got the key.\n");
    DWORD type = 0, size = 0;
    // With no data buffer this query reports only the type and size, which select the branch below
    // and size its buffer.
    if (RegQueryValueExW(key.get(), value_name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        VD_trace::message(name, L"No key found.\n");
        return false;
    }
    if (type == REG_SZ) {
        // Room for two more characters than the value holds, so the text always ends in a NUL.
        const size_t chars = size / sizeof(wchar_t) + 2;
        std::unique_ptr<wchar_t[]> buffer(new wchar_t[chars]());
        // Only the size first reported is offered to the second query. A value that has grown in
        // between makes it fail with ERROR_MORE_DATA instead of overrunning the buffer. For "1"
        // stored with its NUL, size is 4, chars is 4 and got is 4 bytes, leaving two zero
        // characters.
        DWORD got = static_cast<DWORD>((chars - 2) * sizeof(wchar_t));
        LSTATUS st = RegQueryValueExW(key.get(), value_name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.get()), &got);
        if (st != ERROR_SUCCESS || type != REG_SZ) {
            VD_trace::message(name, L"Failed to get the reg value.\n");
            VD_trace::error(name, static_cast<DWORD>(st));
            return false;
        }
        buffer[chars - 1] = 0;
        out = buffer.get();
        return true;
    }
    if (type == REG_DWORD) {
        DWORD value = 0;
        DWORD got = sizeof(value);
        LSTATUS st = RegQueryValueExW(key.get(), value_name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &got);
        if (st != ERROR_SUCCESS) {
            VD_trace::message(name, L"Failed to get the reg value.\n");
            VD_trace::error(name, static_cast<DWORD>(st));
            return false;
        }
        // A DWORD is returned as decimal text, so a FipsMode of 1 compares equal to L"1" whether
        // stored as a number or as a string.
        out = VD_string(static_cast<unsigned long long>(value), VD_string::kind_decimal);
        return true;
    }
    return false;
}

bool Crypto_lib::init_crypto_lib() {
    static constexpr wchar_t name[] = L"Crypto_lib::init_crypto_lib";
    VD_trace::enter(name);
    if (g_embedded) return init_with_factory(g_embedded);
    VD_string fips;
    // A missing FipsMode is not an error and selects the non-FIPS library, whereas a missing
    // InstallDir below ends the initialisation.
    if (!get_key_value(k_product_key, L"FipsMode", k_read_64, fips)) {
        VD_trace::message(name, L"This means ORMA is in non FIPS mode\n");
        g_fips = false;
    } else {
        g_fips = fips == L"1";
    }
    VD_string folder;
    if (!get_key_value(k_product_key, L"InstallDir", k_read_64, folder)) return false;
    VD_string path = folder;
    path += L"\\";
    path += g_fips ? L"qorccf64.dll" : L"qorcc64.dll";
    if (!PathFileExistsW(path.get_string())) {
        VD_trace::message(name, L"Crypto library not found: %s\n", path.get_string());
        return false;
    }
    // init_crypto fills in only the module and the factory; the flag that stops further attempts
    // is set here.
    g_initialised = init_crypto(path);
    return g_initialised;
}

bool Crypto_lib::init_crypto(const VD_string& path) {
    static constexpr wchar_t name[] = L"Crypto_lib::init_crypto";
    VD_trace::enter(name, 0, L"%s", path.get_string() ? path.get_string() : L"");
    // Each library is loaded once for the life of the process; asking again only finds it loaded.
    HMODULE module = LoadLibraryW(path.get_string());
    if (!module) {
        VD_trace::enter(name, 0, L"Failed to load the crypto library");
        return false;
    }
    g_library = module;
    auto create = reinterpret_cast<KRC_create_interface_factory_fn>(
        reinterpret_cast<void*>(GetProcAddress(g_library, KRC_factory_export_name)));
    if (!create) {
        VD_trace::enter(name, 0, L"Failed to get the factory procaddress");
        return false;
    }
    try {
        g_factory = create();
        if (g_factory) return true;
        VD_trace::enter(name, 0, L"Failed to get crypto factory");
    } catch (const KRC_exception& e) {
        trace_exception(name, e);
    }
    // Reached when create returned null or threw. After a null there is nothing to release and the
    // call returns at once.
    shutdown_system_factory();
    VD_trace::enter(name, 0, L"Failed to initialize crypto library");
    return false;
}

bool Crypto_lib::init_with_factory(KRC_create_interface_factory_fn create) {
    static constexpr wchar_t name[] = L"Crypto_lib::init_with_factory";
    VD_trace::enter(name);
    if (!create) return false;
    // Stored before the early return, so an already running factory stays in use now, but an
    // initialisation after a shutdown comes back to this function.
    g_embedded = create;
    if (g_initialised && g_factory) return true;
    g_fips = false;
    g_factory = create();
    if (!g_factory) {
        VD_trace::enter(name, 0, L"Failed to get crypto factory");
        return false;
    }
    g_initialised = true;
    return true;
}

bool Crypto_lib::get_fips_mode(bool& fips) {
    // Asking for the mode can itself load the library, since the flag is known only after
    // initialisation. On failure fips is not written.
    if (!ensure_initialised(L"Crypto_lib::get_fips_mode")) return false;
    fips = g_fips;
    return true;
}

bool Crypto_lib::krcm_crypt(int direction, const uint8_t* key, uint32_t key_length, const uint8_t* iv,
                            uint32_t iv_length, uint8_t* buffer, uint32_t length) {
    if (!ensure_initialised(L"Crypto_lib::krcm_crypt")) return false;
    if (!key || !iv || !buffer) return false;
    return crypt_once(direction, key, key_length, iv, iv_length, buffer, length);
}

bool Crypto_lib::lib_encrypt_buffer(const uint8_t key[32], const uint8_t iv[32], uint8_t* buffer, uint32_t length) {
    static constexpr wchar_t name[] = L"Crypto_lib::lib_encrypt_buffer";
    if (!ensure_initialised(name)) return false;
    if (!krcm_crypt(0, key, 32, iv, 32, buffer, length)) {
        VD_trace::message(name, L"Failed to perform encryption\n");
        return false;
    }
    return true;
}

bool Crypto_lib::lib_decrypt_buffer(const uint8_t key[32], const uint8_t iv[32], uint8_t* buffer, uint32_t length) {
    static constexpr wchar_t name[] = L"Crypto_lib::lib_decrypt_buffer";
    if (!ensure_initialised(name)) return false;
    if (!krcm_crypt(1, key, 32, iv, 32, buffer, length)) {
        VD_trace::message(name, L"Failed to perform decryption\n");
        return false;
    }
    return true;
}

bool Crypto_lib::lib_decrypt_buffer(const uint8_t key[32], const uint8_t iv[32], uint8_t* buffer, uint32_t length,
                                    uint32_t chunk_size) {
    static constexpr wchar_t name[] = L"Crypto_lib::lib_decrypt_buffer";
    if (!ensure_initialised(name)) return false;
    // A chunk size of 0 must not reach the loop below: its condition would always hold and done
    // would never advance.
    if (g_fips || chunk_size == 0) return lib_decrypt_buffer(key, iv, buffer, length);
    VD_trace::message(name, L"Decryption performed chunks wise on the buffer.\n");
    uint32_t done = 0;
    // The subtraction cannot wrap because done never exceeds length, whereas done + chunk_size
    // could overflow. With length 100 and chunk size 40, the loop handles offsets 0 and 40 and
    // leaves 20 bytes for the last call.
    while (length - done >= chunk_size) {
        // Every chunk starts again from the same IV, so the data must have been encrypted in
        // chunks of the same size. If a later chunk fails, the earlier ones are already plaintext
        // in the buffer.
        if (!lib_decrypt_buffer(key, iv, buffer + done, chunk_size)) return false;
        done += chunk_size;
    }
    return done == length || lib_decrypt_buffer(key, iv, buffer + done, length - done);
}

bool Crypto_lib::generate_hash(const wchar_t* password, uint32_t iterations, const uint8_t* salt,
                               uint32_t salt_length, uint32_t derived_length, uint32_t* value, uint8_t* derived) {
    static constexpr wchar_t name[] = L"Crypto_lib::generate_hash";
    if (!ensure_initialised(name)) return false;
    try {
        // A null salt is accepted only with length 0. The value pointer is optional and is not
        // checked here.
        if (!password || (!salt && salt_length) || !derived)
            throw KRC_invalid_parameter_exception("missing argument");
        // Zeroing the block also pads a short salt: 16 bytes are followed by 16 zeros, and the
        // library uses all 32.
        krc::pkcs5_params block{};
        const vd::zero_scope zero_block(block);  // the derived key, on every way out
        if (salt_length > sizeof(block.salt)) throw KRC_invalid_parameter_exception("salt too long");
        if (derived_length == 0 || derived_length > sizeof(block.derived))
            throw KRC_invalid_parameter_exception("derived length out of range");
        auto buffer = lookup<KRCi_buffer>(krc::type_buffer, "Can't find KRCi_buffer");
        auto generator = lookup<KRCi_crypto_pkcs5_hash_gen>(krc::type_pkcs5_hash_gen, "Can't find KRCi_crypto_pkcs5_hash_gen");
        const size_t chars = wcslen(password);
        // Keeps the byte count within 32 bits. The password goes in as UTF-16 without its
        // terminator, so 8 characters make 16 bytes.
        if (chars > UINT32_MAX / sizeof(wchar_t)) throw KRC_invalid_parameter_exception("password too long");
        if (buffer->set_content(password, static_cast<uint32_t>(chars * sizeof(wchar_t))) != 0)
            throw KRC_initialization_exception("Can't set the password buffer");
        if (salt_length) memcpy(block.salt, salt, salt_length);
        block.iterations = iterations;
        block.derived_length = derived_length;
        const uint32_t rc = generator->generate(buffer.get(), &block);
        // The library's copy of the password is overwritten through the one buffer method its contract
        // lists besides release: the same length of zeros.
        const std::vector<uint8_t> zeros(chars * sizeof(wchar_t));
        // Comes before the check of rc so that a failed generation goes through this step as well.
        buffer->set_content(zeros.data(), static_cast<uint32_t>(zeros.size()));
        if (rc != 0) throw KRC_exception(rc, "PKCS #5 generation failed");
        // Both outputs are written only after success, so a failure leaves the caller's memory
        // untouched.
        if (value) *value = block.prf;
        memcpy(derived, block.derived, derived_length);
        return true;
    } catch (const KRC_exception& e) {
        trace_exception(name, e);
        return false;
    }
}

// Fixes salt and key at 32 bytes, which generate_hash's range checks accept. The unnamed parameter
// is not read, and the function id returned in value is dropped.
bool Crypto_lib::generate_password(const wchar_t* password, const uint8_t salt[32], uint32_t, uint8_t key[32],
                                   uint32_t iterations) {
    // A failed derivation leaves a defined key (zeros), never the caller's earlier bytes.
    if (!ensure_initialised(L"Crypto_lib::generate_password")) {
        if (key) std::fill_n(key, 32, uint8_t{0});
        return false;
    }
    uint32_t value = 0;
    if (generate_hash(password, iterations, salt, 32, 32, &value, key)) return true;
    // generate_hash also fails for a null key, hence the test before filling.
    if (key) std::fill_n(key, 32, uint8_t{0});
    return false;
}

void Crypto_lib::shutdown_system_factory() {
    static constexpr wchar_t name[] = L"Crypto_lib::shutdown_system_factory";
    VD_trace::enter(name);
    if (!g_factory) return;
    try {
        KRCi_factory* factory = g_factory;
        // The globals are cleared before the library is called, so an exception from shutdown
        // cannot leave a pointer to a factory that is going away. The local copy serves the two
        // calls below, with release last because the object may not be used after it.
        g_factory = nullptr;
        g_initialised = false;
        factory->shutdown();
        factory->release();
    } catch (const KRC_exception& e) {
        trace_exception(name, e);
    }
}
