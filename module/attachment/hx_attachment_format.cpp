#include "hx_attachment_format.h"

#include <cwchar>

namespace hx_attachment_format {

// Any fixed value serves, as long as writer and reader agree; it is not a secret.
const unsigned char k_body_iv[32] = {
    0x5A, 0x1E, 0x93, 0xC4, 0x27, 0x6B, 0xF0, 0x88, 0x3D, 0xA2, 0x71, 0x0C, 0xE5, 0x49, 0xB6, 0x12,
    0x9F, 0x64, 0x2B, 0xD8, 0x07, 0xCE, 0x55, 0x3A, 0x81, 0xF7, 0x1D, 0x6E, 0xA9, 0x40, 0xBB, 0x26};

std::uint64_t zlib_room(std::uint32_t size) {
    return static_cast<std::uint64_t>(static_cast<double>(size) * 1.01 + 12.0);
}

bool source_size_fits(std::uint64_t size) {
    if (size >> 32) return false;
    const auto low = static_cast<std::uint32_t>(size);
    return static_cast<std::uint32_t>(zlib_room(low)) >= low;
}

void format_size(std::uint32_t size, wchar_t (&out)[16]) {
    swprintf(out, 16, L"%d", static_cast<int>(size));
}

std::uint32_t parse_size(const wchar_t* text) {
    if (!text) return 0;
    while (*text == L' ' || *text == L'\t') ++text;
    bool negative = false;
    if (*text == L'-' || *text == L'+') negative = *text++ == L'-';
    std::uint32_t value = 0;  // wraps: the value modulo 2^32
    for (; *text >= L'0' && *text <= L'9'; ++text) value = value * 10u + static_cast<std::uint32_t>(*text - L'0');
    return negative ? 0u - value : value;
}

bool parse_decimal(const wchar_t* text, long long& value) {
    if (!text) return false;
    while (*text == L' ' || *text == L'\t') ++text;
    bool negative = false;
    if (*text == L'-' || *text == L'+') negative = *text++ == L'-';
    if (*text < L'0' || *text > L'9') return false;
    long long v = 0;
    for (; *text >= L'0' && *text <= L'9'; ++text) {
        if (v > 1'000'000'000'000LL) return false;  // far beyond any strength
        v = v * 10 + (*text - L'0');
    }
    value = negative ? -v : v;
    return true;
}

std::uint64_t max_inflated_length(std::uint64_t compressed) {
    // Deflate cannot beat 1032:1 (a 258-byte match coded in two bits); the rest is generous headroom for
    // block headers and the last partial match.
    return compressed * 1032 + 65536;
}

}  // namespace hx_attachment_format
