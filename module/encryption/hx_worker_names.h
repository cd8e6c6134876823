#pragma once
// The names the in-place workers give a file P while they work on it: the driver's views of its name
// (hx_driver_names.h), U+ECF5 for the temporary copy and U+ECF6 for a backup.
#include "hx_driver_names.h"
#include "vd_path.h"

#include <cwchar>

namespace hx_worker_names {

inline constexpr const auto& raw = hx_driver_names::raw;
inline constexpr const auto& plain = hx_driver_names::plain;
inline constexpr wchar_t temp_suffix[] = L"01\uECF5";
inline constexpr wchar_t backup_marker[] = L"\uECF6";
inline constexpr const auto& encrypted = hx_driver_names::encrypted;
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
