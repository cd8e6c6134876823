/*
 * Converts bytes to hexadecimal text and back, and escapes text so that it holds no spaces or
 * control characters. Both hex encoders fill their result through one template that takes the
 * string type, so secret bytes go straight into the zeroing type. The percent functions use the
 * hex ones for the two digits of an escape.
 */
#include "text_codec.h"

#include <openssl/crypto.h>

namespace qvol {

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Ignores an odd last digit, so callers check the length first. On failure the bytes before the
// bad pair are already written to out.
bool decode_pairs(std::string_view text, std::uint8_t* out)
{
    for (std::size_t i = 0; i < text.size() / 2; ++i) {
        const int hi = hex_value(text[2 * i]);
        const int lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

template <typename Text>
Text hex_text(const std::uint8_t* data, std::size_t size, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    Text out;
    // Reserved in full so that the text is not moved to a larger buffer while it grows.
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0xF]);
    }
    return out;
}

} // namespace

std::string hex_encode(const std::uint8_t* data, std::size_t size, bool upper)
{
    return hex_text<std::string>(data, size, upper);
}

vd::secret_narrow hex_encode_secret(const std::uint8_t* data, std::size_t size)
{
    return hex_text<vd::secret_narrow>(data, size, false);
}

bool hex_decode_into(std::string_view text, std::uint8_t* out, std::size_t size)
{
    return text.size() == size * 2 && decode_pairs(text, out);
}

std::optional<vd::secret_bytes> hex_decode(std::string_view text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    // What is decoded may be secret (a buffer to transform): zeroed when it goes, a failure included.
    vd::secret_bytes out(text.size() / 2);
    if (!decode_pairs(text, out.data()))
        return std::nullopt;
    return out;
}

std::string percent_encode(std::string_view text)
{
    std::string out;
    // Unsigned, so bytes from 0x80 up compare as large values and get escaped: 0xC3 becomes %C3.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == '%' || c >= 0x7F) {
            out.push_back('%');
            out += hex_encode(&c, 1, true);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::optional<std::string> percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c == 0x7F)
            return std::nullopt;
        if (c != '%') {
            out.push_back(static_cast<char>(c));
            continue;
        }
        std::uint8_t byte = 0;
        // Both digits must lie inside the text: "%41" passes with 2 < 3, "%4" fails with 2 >= 2.
        if (i + 2 >= text.size())
            return std::nullopt;
        if (!hex_decode_into(text.substr(i + 1, 2), &byte, 1) || byte == 0)
            return std::nullopt;
        out.push_back(static_cast<char>(byte));
        i += 2;
    }
    return out;
}

} // namespace qvol
