#include "hx_attachment_body.h"

#include "crypto_lib.h"
#include "hx_attachment_format.h"

#include <zlib.h>

#include <cstring>

namespace af = hx_attachment_format;

namespace hx_attachment_body {

bool seal(const unsigned char* source, std::uint32_t size, const unsigned char key[32], HX_byte_buffer& block) {
    block.clear();
    const std::uint64_t room = af::zlib_room(size);
    if (size == 0) {
        block.resize(static_cast<size_t>(room + af::k_body_slack));
        return true;
    }
    // Only the stream and the slack behind it are ever used, so the rest of the room stays untouched.
    block.resize_uninitialised(static_cast<size_t>(room + af::k_body_slack));
    uLongf d = static_cast<uLongf>(room);
    if (compress(block.data(), &d, source, size) != Z_OK) {
        block.clear();
        return false;
    }
    // zlib wrote the first d bytes only; the rest of the room was never touched and is not kept.
    block.drop_unwritten_tail(static_cast<size_t>(af::body_block_length(d)));
    std::memset(block.data() + d, 0, af::k_body_slack);
    if (!Crypto_lib::lib_encrypt_buffer(key, af::k_body_iv, block.data(),
                                        static_cast<std::uint32_t>(af::encrypted_length(d)))) {
        block.clear();
        return false;
    }
    return true;
}

bool open(HX_byte_buffer& block, const unsigned char key[32], std::uint32_t chunk) {
    const std::uint64_t length = af::decrypted_length(block.size());
    if (length > 0xFFFFFFFFull) return false;
    if (length == 0) return true;
    const auto n = static_cast<std::uint32_t>(length);
    return chunk ? Crypto_lib::lib_decrypt_buffer(key, af::k_body_iv, block.data(), n, chunk)
                 : Crypto_lib::lib_decrypt_buffer(key, af::k_body_iv, block.data(), n);
}

int inflate(const HX_byte_buffer& block, unsigned char* out, std::uint32_t size, std::uint64_t& produced) {
    produced = 0;
    if (!af::body_length_plausible(block.size())) return Z_DATA_ERROR;
    const std::uint64_t stream = block.size() - af::k_body_slack;
    if (stream > 0xFFFFFFFFull) return Z_DATA_ERROR;
    uLongf got = size;
    const int result = uncompress(out, &got, block.data(), static_cast<uLong>(stream));
    produced = got;
    // A stream that ends early would leave zeros where the file's bytes belong.
    if (result == Z_OK && got != size) return Z_DATA_ERROR;
    return result;
}

}  // namespace hx_attachment_body
