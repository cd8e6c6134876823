#pragma once
// Fixed facts of the archive's layout.
#include <cstdint>

namespace hx_se {

// The last 16 bytes of every self-extractor.
inline constexpr uint8_t magic[16] = {'W', 'T', 'P', 'X', 'M', 'A', 'G', 'I', 'C', '0', '1', '0', '7', '0', '2', 0};
inline constexpr uint32_t magic_size = 16;
// The info block's size field and the magic.
inline constexpr uint32_t trailer_size = 4 + magic_size;
// No record is larger than a 32,767-unit name with a 64 KiB chunk that did not compress.
inline constexpr uint32_t max_record_size = 4 + 2 * 32768 + 28 + 72102;

}  // namespace hx_se
