#include "hx_attachment_body.h"

#include "crypto_lib.h"
#include "hx_attachment_format.h"
#include "hx_page_warmer.h"

#include <zlib.h>

#include <cstring>
#include <memory>

namespace af = hx_attachment_format;

namespace hx_attachment_body {

namespace {

// Output handed to zlib per call: small enough that the page warmer keeps close behind, large enough
// that the calls cost nothing per byte.
constexpr size_t k_output_step = 256 * 1024;
// How far ahead of zlib's output fresh pages are made resident.
constexpr size_t k_warm_window = 8 * 1024 * 1024;

// zlib's single-call compression at the default level (what compress() does: all input at once, finish
// from the first call), with the output room handed over a step at a time so that its pages can be made
// resident ahead of the stream. How the output room is handed over does not change the stream. Z_OK and
// the stream's length in `length`, or zlib's error (Z_BUF_ERROR when the room is too small).
int compress_whole(const unsigned char* source, std::uint32_t size, unsigned char* out, std::uint64_t room,
                   std::uint64_t& length) {
    length = 0;
    z_stream z{};
    int result = deflateInit(&z, Z_DEFAULT_COMPRESSION);
    if (result != Z_OK) return result;
    HX_page_warmer warmer(out, static_cast<size_t>(room), k_warm_window);
    z.next_in = const_cast<unsigned char*>(source);
    z.avail_in = size;
    std::uint64_t at = 0;
    for (;;) {
        const std::uint64_t left = room - at;
        if (left == 0) {
            result = Z_BUF_ERROR;
            break;
        }
        const std::uint64_t part = left < k_output_step ? left : k_output_step;
        warmer.claim(static_cast<size_t>(at + part));
        z.next_out = out + at;
        z.avail_out = static_cast<uInt>(part);
        result = deflate(&z, Z_FINISH);
        at += part - z.avail_out;
        if (result == Z_STREAM_END) {
            result = Z_OK;
            break;
        }
        if (result != Z_OK) break;
    }
    deflateEnd(&z);
    if (result == Z_OK) length = at;
    return result;
}

}  // namespace

bool seal(const unsigned char* source, std::uint32_t size, const unsigned char key[32], HX_byte_buffer& block) {
    block.clear();
    const std::uint64_t room = af::zlib_room(size);
    if (size == 0) {
        block.resize(static_cast<size_t>(room + af::k_body_slack));
        return true;
    }
    // Only the stream and the slack behind it are ever used, so the rest of the room stays untouched but
    // for the few pages made resident ahead of the stream.
    block.resize_uninitialised(static_cast<size_t>(room + af::k_body_slack));
    std::uint64_t d = 0;
    if (compress_whole(source, size, block.data(), room, d) != Z_OK) {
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

namespace {

// Bytes the sink form inflates between two handovers: large enough that a write costs nothing per
// byte, small enough to stay in the caches.
constexpr size_t k_window_bytes = 1 << 20;

// Inflates the stream into `window` again and again, handing each filled part to `put` (when given),
// until `size` bytes came out; then makes sure the stream ends there. zlib's single-call answers: more
// data than `size` is Z_BUF_ERROR, a stream that ends early or is cut off is Z_DATA_ERROR; a sink that
// refuses a part ends it with Z_ERRNO.
int inflate_through(const HX_byte_buffer& block, std::uint32_t size, unsigned char* window, size_t window_bytes,
                    const sink* put, std::uint64_t& produced) {
    produced = 0;
    if (!af::body_length_plausible(block.size())) return Z_DATA_ERROR;
    const std::uint64_t stream = block.size() - af::k_body_slack;
    if (stream > 0xFFFFFFFFull) return Z_DATA_ERROR;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return Z_MEM_ERROR;
    z.next_in = const_cast<unsigned char*>(block.data());
    z.avail_in = static_cast<uInt>(stream);
    int result = Z_OK;
    while (produced < size) {
        const std::uint64_t left = size - produced;
        const size_t part = left < window_bytes ? static_cast<size_t>(left) : window_bytes;
        z.next_out = window;
        z.avail_out = static_cast<uInt>(part);
        const int step = ::inflate(&z, Z_NO_FLUSH);
        const size_t filled = part - z.avail_out;
        produced += filled;
        if (put && filled && !(*put)(window, filled)) {
            result = Z_ERRNO;
            break;
        }
        if (step == Z_STREAM_END) {
            // A stream that ends early would leave zeros where the file's bytes belong.
            if (produced != size) result = Z_DATA_ERROR;
            break;
        }
        if (step == Z_NEED_DICT || (step == Z_BUF_ERROR && z.avail_in == 0)) {
            result = Z_DATA_ERROR;
            break;
        }
        if (step != Z_OK && step != Z_BUF_ERROR) {
            result = step;
            break;
        }
    }
    if (result == Z_OK && produced == size) {
        // All announced bytes are out: the stream must end here, holding nothing more.
        unsigned char extra = 0;
        z.next_out = &extra;
        z.avail_out = 1;
        const int step = ::inflate(&z, Z_FINISH);
        if (z.avail_out == 0) result = Z_BUF_ERROR;
        else if (step != Z_STREAM_END) result = Z_DATA_ERROR;
    }
    inflateEnd(&z);
    return result;
}

}  // namespace

int inflate(const HX_byte_buffer& block, unsigned char* out, std::uint32_t size, std::uint64_t& produced) {
    return inflate_through(block, size, out, size, nullptr, produced);
}

int inflate(const HX_byte_buffer& block, std::uint32_t size, const sink& put, std::uint64_t& produced) {
    std::unique_ptr<unsigned char[]> window(new unsigned char[k_window_bytes]);
    return inflate_through(block, size, window.get(), k_window_bytes, &put, produced);
}

}  // namespace hx_attachment_body
