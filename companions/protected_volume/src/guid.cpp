/*
 * Converts a 16-byte key identifier to and from its braced text; the bytes keep the order of the
 * text, so no group is swapped.
 */
#include "guid.h"

#include "text_codec.h"

namespace qvol {

std::optional<Guid> Guid::parse(std::string_view text)
{
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return std::nullopt;
    std::string hex;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        // With the opening brace at index 0, groups of 8, 4, 4 and 4 digits put the dashes at 9,
        // 14, 19 and 24. A dash anywhere else is refused too.
        const bool dash_position = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash_position != (text[i] == '-'))
            return std::nullopt;
        if (!dash_position)
            hex.push_back(text[i]);
    }
    Bytes bytes{};
    if (!hex_decode_into(hex, bytes.data(), bytes.size()))
        return std::nullopt;
    return Guid(bytes);
}

std::string Guid::text() const
{
    const std::string hex = hex_encode(bytes_.data(), bytes_.size(), true);
    return "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20) + "}";
}

bool Guid::is_null() const
{
    for (auto b : bytes_)
        if (b != 0)
            return false;
    return true;
}

} // namespace qvol
