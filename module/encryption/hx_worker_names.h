#pragma once
// The names the in-place workers give a file P while they work on it: the driver's views of its name
// (hx_driver_names.h), U+ECF5 for the temporary copy and U+ECF6 for a backup.
#include "hx_driver_names.h"
#include "vd_path.h"
#include "vd_secure_delete.h"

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

// The names a wipe gives the plain backup `backup` (a backup_of name): which == 0 or 1, the first and the
// second of the secure deletion's renames of its plain view. The worker moves the backup to the second
// one before the first byte of it is overwritten, so that a file that is being or has been overwritten is
// never found under a backup name; the secure deletion then renames it to the first and back.
inline VD_path wiping_name_of(const VD_path& backup, int which) {
    return VD_path(VD_secure_delete::hidden_name((backup + plain).get_string(), which).get_string());
}

// The one path every name of a run on `given` is built from: its full path as Win32 reads it (the last
// name loses a trailing dot or space), or a "\\?\" path as it is written, which Win32 passes on
// unchanged. A suffix appended to it only adds to its last name, so that each name built from it reaches
// the same file in the view or role the suffix selects. False (the run touches nothing) when the path,
// or a name built from it, reads as other text once normalised, as the platform's path functions and
// the components given the names normalise it: "dir\td.txt." reads as "dir\td.txt", but with a suffix
// it keeps its dot and names the file "td.txt." beside it; and a "\\?\" path ending in a dot or a space
// is read without it by some of them.
inline bool one_file_path(const VD_path& given, VD_path& path) {
    const wchar_t* text = given.get_string();
    const bool as_written = text && wcsncmp(text, L"\\\\?\\", 4) == 0;
    path = as_written ? given : given.get_full_path();
    const auto reads_as_itself = [](const VD_path& name) {
        const VD_path read = name.get_full_path();
        return !name.is_empty() && wcscmp(read.get_string(), name.get_string()) == 0;
    };
    return reads_as_itself(path) && reads_as_itself(temp_of(path)) && reads_as_itself(path + raw);
}

}  // namespace hx_worker_names
