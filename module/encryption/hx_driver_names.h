#pragma once
// The driver's views of a file's name. A private-use character behind a name selects how the driver shows
// the file: U+ECF0 its raw (stored) bytes, U+ECF1 its plain content, U+ECF7 the view a file is created in
// to be encrypted. The driver reserves U+ECF0 to U+ECF7 for such markers: a name with any of them behind
// it names the same file as the name without them.
namespace hx_driver_names {

inline constexpr wchar_t raw[] = L"\uECF0";
inline constexpr wchar_t plain[] = L"\uECF1";
inline constexpr wchar_t encrypted[] = L"\uECF7";

constexpr bool is_view_marker(wchar_t c) { return c >= 0xECF0 && c <= 0xECF7; }

}  // namespace hx_driver_names
