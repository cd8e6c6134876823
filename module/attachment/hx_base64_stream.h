#pragma once
// Base64 for attachment bodies, which are far too large to pass through a string in one piece: the encoder
// turns bytes into UTF-16 text a slice at a time, the decoder takes text a slice at a time. Both produce
// exactly what VD_string's Base64 produces for the whole text (RFC 4648 alphabet, "=" padding, no line
// breaks; lenient decoding that drops foreign characters).
#include "hx_byte_buffer.h"

#include <cstddef>
#include <cstdint>

namespace hx_base64 {

// 4 * ceil(n / 3): the length of the text for n bytes.
inline std::uint64_t encoded_length(std::uint64_t n) { return (n + 2) / 3 * 4; }

// Encodes n bytes into encoded_length(n) characters at out (no terminator). Slices of a longer input
// must start at multiples of 3 bytes; only the last slice may end elsewhere (it gets the padding).
void encode(const unsigned char* in, size_t n, wchar_t* out);

}  // namespace hx_base64

// Decodes text fed in slices. The result equals VD_string::decode of the concatenated text: characters
// outside the alphabet and "=" are dropped; every group of four kept characters yields up to three bytes,
// cut short by a "=" inside it; the length is (kept / 4) * 3 less one for a final "=" and one more for a
// second one, and bytes a group did not produce stay zero.
class HX_base64_decoder {
public:
    // `expected` is a hint of the decoded length, so the output is allocated once.
    explicit HX_base64_decoder(std::uint64_t expected = 0);

    void feed(const wchar_t* text, size_t count);
    // The decoded bytes; the decoder is spent afterwards.
    HX_byte_buffer finish();

    // Characters kept so far (alphabet and "=").
    std::uint64_t kept() const { return kept_; }

private:
    void flush_group();
    void slow_feed(const wchar_t* text, size_t count);

    HX_byte_buffer out_;
    std::uint64_t kept_ = 0;
    unsigned char group_[4] = {};  // values 0..63, or 64 for "="
    int group_size_ = 0;
    unsigned char last_[2] = {255, 255};  // the last two kept values, most recent first
};
