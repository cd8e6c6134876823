// The key material the driver library has handed to the volume, by key id.
// Material is kept only in derived form and wiped when a key is replaced or forgotten.
#pragma once

#include "vd_secret.h"

#include "guid.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>

namespace qvol {

// The keys one key id gives: one for file content, one for buffer transforms.
class KeyMaterial {
public:
    static constexpr std::size_t material_size = 32;

    // Derives both keys from the 32 bytes of material.
    explicit KeyMaterial(std::span<const std::uint8_t, material_size> material);
    ~KeyMaterial();
    KeyMaterial(const KeyMaterial&) = delete;
    KeyMaterial& operator=(const KeyMaterial&) = delete;

    const vd::secret_array<std::uint8_t, 32>& content_key() const { return content_key_; }
    const vd::secret_array<std::uint8_t, 64>& buffer_key() const { return buffer_key_; }
    // Whether both were derived from the same material (compared in constant time).
    bool same_as(const KeyMaterial& other) const;

private:
    vd::secret_array<std::uint8_t, 32> content_key_;  // zeroed when it goes
    vd::secret_array<std::uint8_t, 64> buffer_key_;
};

class KeyTable {
public:
    static constexpr std::size_t max_keys = 4096;

    // A key id keeps the material it was loaded with until it is forgotten: files at rest under it
    // were written with that material, and other material would read them as garbage.
    enum class PutResult { stored, full, conflict };
    // Loads the key; loading the same material again is harmless. `full` when the table is full and
    // the key is new, `conflict` when the id is loaded with other material.
    PutResult put(const Guid& id, std::span<const std::uint8_t, KeyMaterial::material_size> material);
    bool forget(const Guid& id);
    std::shared_ptr<const KeyMaterial> find(const Guid& id) const;
    bool has(const Guid& id) const { return find(id) != nullptr; }

private:
    mutable std::mutex mutex_;
    std::map<Guid, std::shared_ptr<const KeyMaterial>> keys_;
};

} // namespace qvol
