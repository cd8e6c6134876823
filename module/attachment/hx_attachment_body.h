#pragma once
// The body block of an attachment: the zlib stream of the whole source followed by 31 zero bytes, its
// first (d rounded down to 16) + 16 bytes encrypted under the session key. Sealing makes it from the
// source's bytes; opening decrypts a decoded block in place; inflating writes the source back.
#include "hx_byte_buffer.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace hx_attachment_body {

// Compresses `size` bytes (single call, default level) into `block` and encrypts it. A source of 0 bytes
// gives 43 zero bytes. False when compression or encryption fails; the block is then empty.
bool seal(const unsigned char* source, std::uint32_t size, const unsigned char key[32], HX_byte_buffer& block);

// Decrypts the first (n rounded down to 32) bytes of a decoded block of n bytes in place, all at once
// (chunk 0) or chunk by chunk.
bool open(HX_byte_buffer& block, const unsigned char key[32], std::uint32_t chunk);

// Inflates the stream of an opened block (its first n - 31 bytes) into exactly `size` bytes at `out`.
// Answers zlib's result; a stream that ends before `size` bytes, or that holds more, is no success.
int inflate(const HX_byte_buffer& block, unsigned char* out, std::uint32_t size, std::uint64_t& produced);

// The same, handing the bytes to `put` part by part as they come out, in order (a part is never empty);
// a part `put` refuses ends the inflation with Z_ERRNO.
using sink = std::function<bool(const unsigned char* bytes, size_t count)>;
int inflate(const HX_byte_buffer& block, std::uint32_t size, const sink& put, std::uint64_t& produced);

}  // namespace hx_attachment_body
