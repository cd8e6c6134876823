#pragma once
// The attachment document (.vda): its element and attribute names, its fixed values and the size
// arithmetic that writer and reader share. Nothing here touches a file.
#include "vd_win.h"

#include <cstddef>
#include <cstdint>

namespace hx_attachment_format {

// Element names, in document order.
inline constexpr wchar_t k_attachment[] = L"Attachment";
inline constexpr wchar_t k_header[] = L"Header";
inline constexpr wchar_t k_keys[] = L"Keys";
inline constexpr wchar_t k_key[] = L"Key";
inline constexpr wchar_t k_key_info[] = L"KeyInfo";
inline constexpr wchar_t k_name[] = L"Name";
inline constexpr wchar_t k_key_data[] = L"KeyData";
inline constexpr wchar_t k_encryption[] = L"Encryption";
inline constexpr wchar_t k_secret[] = L"Secret";
inline constexpr wchar_t k_original[] = L"Original";
inline constexpr wchar_t k_body[] = L"Body";
inline constexpr wchar_t k_extended_attributes[] = L"ExtendedAttributes";

// Attribute names.
inline constexpr wchar_t k_version[] = L"version";
inline constexpr wchar_t k_keyid[] = L"keyid";
inline constexpr wchar_t k_algorithm[] = L"algorithm";
inline constexpr wchar_t k_strength[] = L"strength";
inline constexpr wchar_t k_public[] = L"public";
inline constexpr wchar_t k_dataformat[] = L"dataformat";
inline constexpr wchar_t k_filename[] = L"filename";
inline constexpr wchar_t k_fipsmode[] = L"fipsmode";
inline constexpr wchar_t k_size[] = L"size";
inline constexpr wchar_t k_compression[] = L"compression";

// Fixed values.
inline constexpr wchar_t k_version_value[] = L"1.0";
inline constexpr wchar_t k_algorithm_value[] = L"VD12";
inline constexpr unsigned k_strength_value = 256;
inline constexpr wchar_t k_strength_text[] = L"256";
inline constexpr wchar_t k_session_name[] = L"Session";
inline constexpr wchar_t k_false[] = L"false";
inline constexpr wchar_t k_true[] = L"true";
inline constexpr wchar_t k_base64[] = L"base64";
inline constexpr wchar_t k_zlib[] = L"zlib";
inline constexpr wchar_t k_extension[] = L"vda";

// "The file had no key before it was wrapped": {9670BF2B-DAB0-4198-0100-000000000000}.
inline constexpr GUID k_no_original_key = {0x9670BF2B, 0xDAB0, 0x4198, {0x01, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr wchar_t k_no_original_key_text[] = L"{9670BF2B-DAB0-4198-0100-000000000000}";

inline constexpr size_t k_session_key_bytes = 32;
// The session key block stored per protection key: the wrapped key, then zeros.
inline constexpr size_t k_wrapped_key_bytes = 63;
// Zero bytes behind the zlib stream in the body block.
inline constexpr size_t k_body_slack = 31;
// Bodies written without a FIPS mark were encrypted in chunks of this size.
inline constexpr size_t k_legacy_chunk = 512;

// What an attachment file starts with once white space and byte-order marks are removed.
inline constexpr wchar_t k_detection_prefix[] = L"<?xmlversion=\"1.0\"?><Attachmentversion=\"1.0\"><Header>";
inline constexpr size_t k_detection_length = sizeof(k_detection_prefix) / sizeof(wchar_t) - 1;  // 53
// How many UTF-16 characters of a file the recogniser looks at.
inline constexpr size_t k_detection_window = 256;

// The initialisation value of the body cipher, shared by writer and reader.
extern const unsigned char k_body_iv[32];

// trunc(size * 1.01 + 12) in double precision: the room given to zlib's output.
std::uint64_t zlib_room(std::uint32_t size);

// Whether a source of this many bytes can be wrapped: below 2^32, and its zlib room, taken modulo 2^32,
// not smaller than the size. The largest accepted source is 4,252,442,855 bytes.
bool source_size_fits(std::uint64_t size);

// The body block for a zlib stream of d bytes: the stream and 31 zeros.
inline std::uint64_t body_block_length(std::uint64_t d) { return d + k_body_slack; }
// How much of the body block the writer encrypts: d rounded down to 16, plus one block, so the encrypted
// region ends 1 to 16 bytes behind the stream.
inline std::uint64_t encrypted_length(std::uint64_t d) { return (d / 16) * 16 + 16; }
// How much of a decoded body of n bytes the reader decrypts: n rounded down to 32.
inline std::uint64_t decrypted_length(std::uint64_t n) { return (n / 32) * 32; }
// A decoded body must hold more than its slack to carry any zlib stream at all.
inline bool body_length_plausible(std::uint64_t n) { return n > k_body_slack; }

// The "size" attribute: the source size as a signed 32-bit decimal ("%d"), so 2^31 bytes and more read
// as negative numbers.
void format_size(std::uint32_t size, wchar_t (&out)[16]);
// Reads "size" back modulo 2^32: optional blanks, an optional sign, decimal digits up to the first other
// character. Empty or missing text reads as 0.
std::uint32_t parse_size(const wchar_t* text);
// "strength" as a decimal integer ("0256" is 256); false when the text holds no number.
bool parse_decimal(const wchar_t* text, long long& value);

// The largest output a zlib stream of `compressed` bytes can inflate to (deflate's ratio limit is 1032:1,
// plus the fixed overhead); a "size" beyond it cannot be honest.
std::uint64_t max_inflated_length(std::uint64_t compressed);

}  // namespace hx_attachment_format
