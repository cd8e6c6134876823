#pragma once
// The names the in-place workers give a file P while they work on it. The private-use suffixes select
// the driver's views of a name: U+ECF0 raw, U+ECF1 plain, U+ECF7 encrypted; U+ECF5 marks the temporary
// copy and U+ECF6 a backup.
#include "vd_path.h"

#include <cwchar>

namespace hx_worker_names {

inline constexpr wchar_t raw[] = L"\uECF0";
inline constexpr wchar_t plain[] = L"\uECF1";
inline constexpr wchar_t temp_suffix[] = L"01\uECF5";
inline constexpr wchar_t backup_marker[] = L"\uECF6";
inline constexpr wchar_t encrypted[] = L"\uECF7";
inline constexpr int backup_slots = 99;

// P + "01" + U+ECF5: the copy the worker builds before it takes P's place.
inline VD_path temp_of(const VD_path& path) {
    return path + temp_suffix;
}

// P + "%02d" + U+ECF6, n = 1..99: where the original waits while the copy takes its place.
inline VD_path backup_of(const VD_path& path, int n) {
    wchar_t digits[8];
    swprintf(digits, 8, L"%02d", n);
    return path + digits + backup_marker;
}

}  // namespace hx_worker_names
