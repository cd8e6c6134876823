// The crypto library DLLs as the binding meets them: the export, the factory's interfaces and their type
// names, the algorithm list and its records, and known answers from published vectors.
#include "contract_refusal_support.h"
#include "crypto_lib_interfaces.h"
#include "krc_cng.h"
#include "test_support.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Takes two characters per byte. The bound i + 1 < size drops a trailing odd character, so "abc"
// gives the single byte 0xab, and an empty string gives an empty vector. A pair that does not
// start with a hex digit makes std::stoi throw.
bytes hex(const std::string& text) {
    bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// NIST SP 800-38A, F.1.5 and F.2.5 (AES-256).
const bytes k_key = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const bytes k_iv = hex("000102030405060708090a0b0c0d0e0f");
const bytes k_plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                          "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
// One string per 16-byte block, kept as text so that a test can compare the first block alone or
// join several before calling hex.
const std::string k_cbc[4] = {"f58c4c04d6e5f1ba779eabfb5f7bfbd6", "9cfc4e967edb808d679f777bc6702c7d",
                              "39f23369a9d9bacfa530e26304231461", "b2eb05e2c39be9fcda6c19078c6a9d1b"};
const bytes k_ecb = hex("f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
                        "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7");

// Owns one loaded DLL and the factory it exports. The constructor can only record failures, not
// stop a test, so each test asserts that factory is not null before it uses anything else here.
struct library {
    explicit library(const wchar_t* name) {
        // A full path loads the DLL from the install directory instead of whatever the loader's
        // search order finds first.
        module.reset(LoadLibraryW((testing_support::install_dir() + L"\\" + name).c_str()));
        EXPECT_TRUE(module.valid()) << testing_support::narrow(name);
        // GetProcAddress returns a generic function pointer; the step through void* avoids
        // compiler warnings about a cast between unrelated function types.
        auto create = reinterpret_cast<KRC_create_interface_factory_fn>(
            reinterpret_cast<void*>(GetProcAddress(module.get(), KRC_factory_export_name)));
        EXPECT_NE(nullptr, create);
        // The expectation above does not leave the constructor, so a missing export must be
        // skipped here or the call would go through null.
        if (create) factory = create();
        EXPECT_NE(nullptr, factory);
    }
    // Shuts down first, then drops the reference. A test may already have called shutdown itself,
    // so the factory has to accept a second call.
    ~library() {
        if (factory) {
            factory->shutdown();
            factory->release();
        }
    }
    // T and the type string must belong together: the cast is unchecked, and only the reported
    // type name is compared. The caller owns the returned object and must release it. A null
    // result is recorded as a failure and handed back as null.
    template <typename T>
    T* get(const char* type) {
        KRCi_object* object = factory->get_interface(type, 0);
        EXPECT_NE(nullptr, object) << type;
        if (object) {
            EXPECT_STREQ(type, object->type_name());
        }
        return static_cast<T*>(object);
    }
    // The descriptor and information record of an algorithm, found by its identifier.
    bool find(uint32_t id, krc::algorithm_descriptor& d, krc::algorithm_info& info) {
        auto* algs = get<KRCi_crypto_disk_algs>(krc::type_disk_algs);
        bool found = false;
        // The test of found comes before the next describe_algorithm call, so a match stays in d
        // and info. When nothing matches, they hold whatever entry was looked at last.
        for (uint32_t i = 0; !found && algs->describe_algorithm(i, &d); ++i) {
            // A descriptor without an information function cannot be identified; the loop moves on
            // to the next index.
            if (!d.get_info) continue;
            d.get_info(&info);
            found = info.id == id;
        }
        algs->release();
        return found;
    }
    // One call of an algorithm's crypt in place, through a key context of the announced size.
    uint32_t crypt(uint32_t id, bool encrypt, const bytes& iv, bytes& data) {
        krc::algorithm_descriptor d{};
        krc::algorithm_info info{};
        // An unknown identifier gives a nonzero status of its own, so a test that expects 0 fails
        // here instead of calling through an empty descriptor.
        if (!find(id, d, info)) return 0xFFFFFFFF;
        // The caller supplies the key context's memory, and the algorithm announces how much it
        // needs. set_key fills it, so it must succeed before crypt reads it.
        std::vector<uint8_t> context(info.context_size);
        if (uint32_t st = d.set_key(32, k_key.data(), info.context_size, context.data())) return st;
        return d.crypt(encrypt ? 1 : 0, context.data(), static_cast<uint32_t>(iv.size()), iv.data(),
                       static_cast<uint32_t>(data.size()), 1, data.data(), data.data(), 0);
    }

    // Members are destroyed after the destructor's body, so the DLL is still loaded while shutdown
    // and release run its code.
    vd::unique_module module;
    KRCi_factory* factory = nullptr;
};

TEST(crypto_library, factory_hands_out_each_interface_by_its_type_name) {
    library lib(L"qorcc64.dll");
    ASSERT_NE(nullptr, lib.factory);
    EXPECT_STREQ(krc::type_factory, lib.factory->type_name());
    for (const char* type : {krc::type_buffer, krc::type_pkcs5_hash_gen, krc::type_disk_algs}) {
        if (KRCi_object* o = lib.get<KRCi_object>(type)) o->release();
    }
    EXPECT_EQ(nullptr, lib.factory->get_interface("KRCi_unknown", 0));
    EXPECT_EQ(nullptr, lib.factory->get_interface(nullptr, 0));

    // set_content replaces what the buffer held: a generation from it equals one from a fresh buffer.
    auto derive = [&](std::initializer_list<const char*> contents) {
        auto* buffer = lib.get<KRCi_buffer>(krc::type_buffer);
        auto* gen = lib.get<KRCi_crypto_pkcs5_hash_gen>(krc::type_pkcs5_hash_gen);
        for (const char* text : contents)
            EXPECT_EQ(0u, buffer->set_content(text, static_cast<uint32_t>(strlen(text))));
        krc::pkcs5_params block{};
        block.iterations = 1000;
        block.derived_length = 32;
        EXPECT_EQ(0u, gen->generate(buffer, &block));
        gen->release();
        buffer->release();
        return bytes(block.derived, block.derived + 32);
    };
    EXPECT_EQ(derive({"abc", "hello"}), derive({"hello"}));
    EXPECT_NE(derive({"abc"}), derive({"hello"}));

    lib.factory->shutdown();
    EXPECT_EQ(nullptr, lib.factory->get_interface(krc::type_buffer, 0)) << "nothing after shut-down";
}

// Child: takes the interface named first from qorcc64.dll and calls its slot given second, which the
// library's contract does not list; the library ends the process before the call returns.
int call_unlisted_crypto_slot(int argc, wchar_t** argv) {
    if (argc < 2) return 10;
    library lib(L"qorcc64.dll");
    if (!lib.factory) return 11;
    const std::string type = testing_support::narrow(argv[0]);
    KRCi_object* object = lib.factory->get_interface(type.c_str(), 0);
    if (!object) return 12;
    testing_support::call_slot(object, static_cast<unsigned>(_wtoi(argv[1])));
    return 0;
}
const testing_support::child_role unlisted_crypto_role(L"call_unlisted_crypto_slot", call_unlisted_crypto_slot);

TEST(crypto_library, a_slot_outside_the_contract_ends_the_process) {
    const struct {
        const char* type;
        unsigned slot;
    } cases[] = {{krc::type_buffer, 2}, {krc::type_buffer, 6}, {krc::type_buffer, 8}, {krc::type_disk_algs, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " slot " + std::to_string(c.slot));
        vd::unique_handle child = testing_support::start_child(
            L"call_unlisted_crypto_slot", testing_support::widen(c.type) + L" " + std::to_wstring(c.slot));
        ASSERT_TRUE(child.valid());
        EXPECT_EQ(testing_support::wait_child(child.get(), 30000), testing_support::refused_exit_code);
    }
}

TEST(crypto_library, aes256_matches_published_vectors) {
    for (const wchar_t* name : {L"qorcc64.dll", L"qorccf64.dll"}) {
        library lib(name);
        ASSERT_NE(nullptr, lib.factory);
        bytes data = k_plain;
        // ECB has no chain value, so the IV is empty and its length is passed as 0.
        ASSERT_EQ(0u, lib.crypt(0x11, true, {}, data));
        EXPECT_EQ(k_ecb, data);

        // Algorithm 0x12 on whole blocks is plain CBC, so a whole-block prefix decrypts on its own.
        data.assign(k_plain.begin(), k_plain.begin() + 16);
        ASSERT_EQ(0u, lib.crypt(0x12, true, k_iv, data));
        EXPECT_EQ(hex(k_cbc[0]), data);
        data = k_plain;
        ASSERT_EQ(0u, lib.crypt(0x12, true, k_iv, data));
        EXPECT_EQ(hex(k_cbc[0] + k_cbc[1] + k_cbc[2] + k_cbc[3]), data);
        // Keeps the first two ciphertext blocks. CBC decryption of a block needs only that block
        // and the one before it, so the cut-off rest is not missed.
        data.resize(32);
        ASSERT_EQ(0u, lib.crypt(0x12, false, k_iv, data));
        EXPECT_EQ(bytes(k_plain.begin(), k_plain.begin() + 32), data);
        // A partial last block steals from the one before it (computed with a reference CBC).
        data.assign(k_plain.begin(), k_plain.begin() + 40);
        ASSERT_EQ(0u, lib.crypt(0x12, true, k_iv, data));
        // 40 bytes are two whole blocks and 8 bytes over, and the output is also 40 bytes. It
        // holds the first CBC block unchanged, then a new 16-byte block, then the first 8 bytes of
        // the ordinary second block (9cfc4e967edb808d). The full block thus comes before the
        // shortened one.
        EXPECT_EQ(hex("f58c4c04d6e5f1ba779eabfb5f7bfbd67ebf493f980bbd09887009219fbec0af9cfc4e967edb808d"), data);
        ASSERT_EQ(0u, lib.crypt(0x12, false, k_iv, data));
        EXPECT_EQ(bytes(k_plain.begin(), k_plain.begin() + 40), data);

        // A 32-byte IV is folded (first half XOR second half) into the chain value.
        bytes iv32 = hex("ffffffffffffffffffffffffffffffff");
        // Each byte folds back to the plain IV: for i = 5 the halves are 0xFF and 0xFA, and their
        // XOR is 0x05. The result must therefore equal the one under the 16-byte k_iv.
        for (int i = 0; i < 16; ++i) iv32.push_back(static_cast<uint8_t>(0xFF ^ k_iv[i]));
        data = k_plain;
        ASSERT_EQ(0u, lib.crypt(0x12, true, iv32, data));
        EXPECT_EQ(hex(k_cbc[0] + k_cbc[1] + k_cbc[2] + k_cbc[3]), data);

        // Seven bytes are neither a plain 16-byte IV nor a 32-byte one to fold, so the call must
        // be refused.
        bytes bad_iv(7);
        EXPECT_NE(0u, lib.crypt(0x12, true, bad_iv, data));
        // Zero bytes of data are a success, not an error.
        bytes empty;
        EXPECT_EQ(0u, lib.crypt(0x12, true, k_iv, empty));
    }
}

// Calls the helper directly, without loading a DLL. The generation tests below take their expected
// bytes from the same helper, so these vectors are what ties those tests to published values.
TEST(crypto_library, pbkdf2_hmac_sha256_matches_published_vectors) {
    // RFC 7914, section 11.
    const struct {
        const char* password;
        const char* salt;
        uint32_t iterations;
        const char* expected;
    } cases[] = {
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    for (const auto& c : cases) {
        // 64 bytes are two SHA-256 outputs, so the second PBKDF2 block with its own counter is
        // checked as well as the first.
        bytes out(64);
        ASSERT_EQ(0u, krc::cng_pbkdf2_sha256(reinterpret_cast<const uint8_t*>(c.password), strlen(c.password),
                                             reinterpret_cast<const uint8_t*>(c.salt), strlen(c.salt), c.iterations,
                                             out.data(), out.size()));
        EXPECT_EQ(hex(c.expected), out) << c.password;
    }
}

TEST(crypto_library, pkcs5_generation_fills_the_parameter_block) {
    for (const wchar_t* name : {L"qorcc64.dll", L"qorccf64.dll"}) {
        // The two libraries must behave alike except where this flag appears below: the minimum
        // iteration count and the build flag in the information record.
        const bool fips = std::wstring(name) == L"qorccf64.dll";
        library lib(name);
        ASSERT_NE(nullptr, lib.factory);
        auto* buffer = lib.get<KRCi_buffer>(krc::type_buffer);
        auto* gen = lib.get<KRCi_crypto_pkcs5_hash_gen>(krc::type_pkcs5_hash_gen);
        ASSERT_EQ(0u, buffer->set_content("passwd", 6));
        krc::pkcs5_params block{};
        for (int i = 0; i < 32; ++i) block.salt[i] = static_cast<uint8_t>(i);
        block.iterations = 1000;
        // 40 is more than one 32-byte hash output, so the last 8 bytes come from a second,
        // truncated block.
        block.derived_length = 40;
        ASSERT_EQ(0u, gen->generate(buffer, &block));
        EXPECT_EQ(krc::prf_hmac_sha256, block.prf);
        bytes expected(40);
        ASSERT_EQ(0u, krc::cng_pbkdf2_sha256(reinterpret_cast<const uint8_t*>("passwd"), 6, block.salt, 32, 1000,
                                             expected.data(), 40));
        EXPECT_EQ(expected, bytes(block.derived, block.derived + 40));
        // The block started out zeroed, so a nonzero byte here would mean the generator wrote
        // beyond the 40 bytes asked for.
        EXPECT_EQ(0, block.derived[40]) << "nothing past the requested length";

        block.iterations = 1;
        EXPECT_EQ(fips, gen->generate(buffer, &block) != 0) << "only the FIPS build refuses one iteration";
        // The count goes back to an accepted value, so the refusal below can only come from the
        // length. 513 is one more than the 512 bytes between the derived key's offset 40 and the
        // length field at 552.
        block.iterations = 1000;
        block.derived_length = 513;
        EXPECT_NE(0u, gen->generate(buffer, &block));

        krc::algorithm_descriptor d{};
        krc::algorithm_info info{};
        ASSERT_TRUE(lib.find(0x12, d, info));
        EXPECT_EQ(fips, (info.flags & krc::info_flag_fips_build) != 0);
        EXPECT_GE(info.context_size, 40u);
        // The interfaces are released before lib goes out of scope and shuts the factory down.
        gen->release();
        buffer->release();
    }
}

// A caller built from the published layout alone: table slots and byte offsets by number, not through
// this project's declarations.
TEST(crypto_library, published_slots_and_offsets) {
    library lib(L"qorcc64.dll");
    ASSERT_NE(nullptr, lib.factory);
    // An object begins with the pointer to its method table: this reads that pointer and takes the
    // entry at index. The methods are then called as plain functions with the object as explicit
    // first argument, which matches how x64 Windows passes this.
    auto slot = [](const void* object, int index) { return (*static_cast<void* const* const*>(object))[index]; };
    using get_interface_fn = void* (*)(void*, const char*, uint32_t);
    using release_fn = void (*)(void*);
    using set_content_fn = uint32_t (*)(void*, const void*, uint32_t);
    using generate_fn = uint32_t (*)(void*, void*, void*);
    using describe_fn = bool (*)(const void*, uint32_t, void*);
    using get_info_fn = void (*)(void*);
    using set_key_fn = uint32_t (*)(uint32_t, const uint8_t*, uint32_t, void*);
    using crypt_fn = uint32_t (*)(uint32_t, const void*, uint32_t, const uint8_t*, uint32_t, uint32_t, const uint8_t*,
                                  uint8_t*, uint32_t);
    auto get = reinterpret_cast<get_interface_fn>(slot(lib.factory, 3));
    void* buffer = get(lib.factory, "KRCi_buffer", 0);
    void* generator = get(lib.factory, "KRCi_crypto_pkcs5_hash_gen", 0);
    void* algorithms = get(lib.factory, "KRCi_crypto_disk_algs", 0);
    ASSERT_TRUE(buffer && generator && algorithms);

    ASSERT_EQ(0u, reinterpret_cast<set_content_fn>(slot(buffer, 9))(buffer, "passwd", 6));
    // The block is 556 bytes: salt at 0, iterations at 32, the PRF at 36, the derived key from 40
    // and its wanted length at 552. Moving a field in the declared structure breaks this test even
    // when the others still pass.
    alignas(8) uint8_t params[556] = {};
    for (int i = 0; i < 32; ++i) params[i] = static_cast<uint8_t>(i);
    const uint32_t iterations = 1000, wanted = 32;
    memcpy(params + 32, &iterations, 4);
    memcpy(params + 552, &wanted, 4);
    ASSERT_EQ(0u, reinterpret_cast<generate_fn>(slot(generator, 2))(generator, buffer, params));
    bytes expected(32);
    ASSERT_EQ(0u, krc::cng_pbkdf2_sha256(reinterpret_cast<const uint8_t*>("passwd"), 6, params, 32, 1000,
                                         expected.data(), 32));
    EXPECT_EQ(expected, bytes(params + 40, params + 72));
    uint32_t prf = 0;
    memcpy(&prf, params + 36, 4);
    EXPECT_EQ(krc::prf_hmac_sha256, prf);

    alignas(8) uint8_t descriptor[64] = {};
    // The context size sits at offset 270, which is not a multiple of 4, so the record is packed
    // and its fields are read with memcpy. The last field ends at 274.
    alignas(8) uint8_t info[274] = {};
    bool found = false;
    // The same search as library::find, done through slot 3 and raw bytes. The descriptor keeps
    // its function pointers at 0 (information), 8 (set key) and 56 (crypt).
    for (uint32_t i = 0; !found && reinterpret_cast<describe_fn>(slot(algorithms, 3))(algorithms, i, descriptor); ++i) {
        get_info_fn get_info = nullptr;
        memcpy(&get_info, descriptor, 8);
        if (!get_info) continue;
        get_info(info);
        uint32_t id = 0;
        memcpy(&id, info, 4);
        found = id == 0x12;
    }
    ASSERT_TRUE(found);
    uint32_t context_size = 0;
    memcpy(&context_size, info + 270, 4);
    std::vector<uint8_t> context(context_size);
    set_key_fn set_key = nullptr;
    crypt_fn crypt = nullptr;
    memcpy(&set_key, descriptor + 8, 8);
    memcpy(&crypt, descriptor + 56, 8);
    ASSERT_TRUE(set_key && crypt);
    ASSERT_EQ(0u, set_key(32, k_key.data(), context_size, context.data()));
    uint8_t iv[32] = {};
    memcpy(iv, k_iv.data(), 16);  // the second half is zero, so the fold leaves the first
    bytes data(k_plain.begin(), k_plain.begin() + 16);
    ASSERT_EQ(0u, crypt(1, context.data(), 32, iv, 16, 1, data.data(), data.data(), 0));
    EXPECT_EQ(hex(k_cbc[0]), data);

    // Slot 1 is release for each of the three interfaces; it runs before lib shuts the factory
    // down.
    for (void* object : {buffer, generator, algorithms}) reinterpret_cast<release_fn>(slot(object, 1))(object);
}

}  // namespace
