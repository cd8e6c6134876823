// The record that makes a backing file encrypted: its key id and nonce. It is kept
// in the backing file's extended attribute "user.qorlex.key" and is also the first
// `size` bytes of the file's raw view, so a raw copy carries it along.
#pragma once

#include "ciphers.h"
#include "guid.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace qvol {

struct KeyRecord {
    static constexpr std::size_t size = 64;
    using Bytes = std::array<std::uint8_t, size>;

    Guid key;
    Nonce nonce{};

    // A record for a new file content under `key`, with a fresh random nonce.
    static std::optional<KeyRecord> fresh(const Guid& key);

    // Layout: "QORLXKR1", key id (16), nonce (16), zeros up to 56, then the first
    // 8 bytes of SHA-256 over bytes 0..55.
    Bytes encode() const;
    static std::optional<KeyRecord> decode(std::span<const std::uint8_t> bytes);
};

// Access to the record of an open backing file.
class KeyAttribute {
public:
    static constexpr const char* name = "user.qorlex.key";

    // 0 with `out` filled or empty (plain file); a negative errno when the attribute
    // cannot be read or is damaged (-EIO).
    static int read(int fd, std::optional<KeyRecord>& out);
    static int read_path(const char* path, std::optional<KeyRecord>& out);
    static int write(int fd, const KeyRecord& record);
    // Makes the file plain; 0 also when it was plain already.
    static int remove(int fd);
};

} // namespace qvol
