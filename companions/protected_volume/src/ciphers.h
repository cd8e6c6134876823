// The two ways the volume transforms bytes under a key.
#pragma once

#include "key_table.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace qvol {

using Nonce = std::array<std::uint8_t, 16>;

// File content: AES-256-CTR whose counter block for byte offset o is the file's
// nonce plus o/16 (128-bit big-endian), so any range can be processed on its own
// and the ciphertext has the length of the plain text.
class ContentCipher {
public:
    // XORs the key stream of [offset, offset + size) into data. False on a library failure.
    static bool apply(const KeyMaterial& key, const Nonce& nonce, std::uint64_t offset,
                      std::uint8_t* data, std::size_t size);
};

// Buffers handed over by the driver library: AES-256-XTS with a fixed tweak, so a
// buffer of 16 bytes or more keeps its length and the same buffer under the same key
// always gives the same result.
class BufferCipher {
public:
    static constexpr std::size_t min_size = 16;
    static constexpr std::size_t max_size = 16384;

    static bool transform(const KeyMaterial& key, bool encrypt, std::uint8_t* data, std::size_t size);
};

// Fills the buffer from the system's random source; false when it fails.
bool random_bytes(std::uint8_t* data, std::size_t size);

} // namespace qvol
