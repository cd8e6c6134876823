// Hexadecimal and percent encodings used by the control protocol.
#pragma once

#include "vd_secret.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvol {

std::string hex_encode(const std::uint8_t* data, std::size_t size, bool upper = false);
// The same in a zeroing text, for bytes that may be secret (a transformed buffer).
vd::secret_narrow hex_encode_secret(const std::uint8_t* data, std::size_t size);

// Decodes exactly `size` bytes; false when the text is not exactly 2*size hex digits.
bool hex_decode_into(std::string_view text, std::uint8_t* out, std::size_t size);

// Decodes any even-length hex text; nullopt for an odd length or a non-digit.
std::optional<vd::secret_bytes> hex_decode(std::string_view text);

// Percent-encoding of a path: every byte outside the printable ASCII range and the
// characters space, '%' and DEL become %XX.
std::string percent_encode(std::string_view text);

// nullopt on a malformed escape, a raw byte below 0x21 or DEL, or an escaped NUL.
std::optional<std::string> percent_decode(std::string_view text);

} // namespace qvol
