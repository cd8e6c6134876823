// A key identifier as the volume sees it: 16 bytes in the order of its text form.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvol {

class Guid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    Guid() = default;
    explicit Guid(const Bytes& bytes) : bytes_(bytes) {}

    // Accepts "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hexadecimal digits in any case).
    static std::optional<Guid> parse(std::string_view text);

    // Braced, upper-case registry form.
    std::string text() const;

    const Bytes& bytes() const { return bytes_; }
    bool is_null() const;

    auto operator<=>(const Guid&) const = default;

private:
    Bytes bytes_{};
};

} // namespace qvol
