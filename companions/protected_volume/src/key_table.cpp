/*
 * Turns 32 bytes of handed-in material into two separate keys with HKDF and keeps them in a
 * mutex-guarded map by key id. Loading derives first, then compares with what the id already
 * holds. Lookups hand out shared ownership, so a key in use outlives its removal from the map.
 */
#include "key_table.h"

#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/core_names.h>
#include <openssl/params.h>

#include <stdexcept>
#include <string>

namespace qvol {

namespace {

// No salt is set, so equal material and `info` give equal output; `info` alone sets the two keys
// apart.
void hkdf(std::span<const std::uint8_t> material, std::string info, std::uint8_t* out, std::size_t size)
{
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    // The context holds its own reference to the algorithm.
    EVP_KDF_free(kdf);
    if (!ctx)
        throw std::runtime_error("HKDF is not available");
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(material.data()),
                                          material.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    const int ok = EVP_KDF_derive(ctx, out, size, params);
    // Freed before the check so that the throw leaks nothing.
    EVP_KDF_CTX_free(ctx);
    if (ok != 1)
        throw std::runtime_error("HKDF failed");
}

} // namespace

KeyMaterial::KeyMaterial(std::span<const std::uint8_t, material_size> material)
{
    hkdf(material, "qorlex volume content", content_key_.data(), content_key_.size());
    hkdf(material, "qorlex volume buffer", buffer_key_.data(), buffer_key_.size());
}

KeyMaterial::~KeyMaterial() = default;

bool KeyMaterial::same_as(const KeyMaterial& other) const
{
    // Comparing one key is enough, since both come from the same material.
    return CRYPTO_memcmp(content_key_.data(), other.content_key_.data(), content_key_.size()) == 0;
}

KeyTable::PutResult KeyTable::put(const Guid& id, std::span<const std::uint8_t, KeyMaterial::material_size> material)
{
    // Derived outside the lock, so a slow or throwing derivation neither blocks lookups nor
    // changes the table.
    auto key = std::make_shared<const KeyMaterial>(material);
    std::lock_guard lock(mutex_);
    auto it = keys_.find(id);
    if (it != keys_.end())
        return it->second->same_as(*key) ? PutResult::stored : PutResult::conflict;
    // Checked after the lookup: with 4096 keys loaded, reloading one still gives `stored`.
    if (keys_.size() >= max_keys)
        return PutResult::full;
    keys_.emplace(id, std::move(key));
    return PutResult::stored;
}

bool KeyTable::forget(const Guid& id)
{
    std::lock_guard lock(mutex_);
    return keys_.erase(id) != 0;
}

std::shared_ptr<const KeyMaterial> KeyTable::find(const Guid& id) const
{
    std::lock_guard lock(mutex_);
    auto it = keys_.find(id);
    return it == keys_.end() ? nullptr : it->second;
}

} // namespace qvol
