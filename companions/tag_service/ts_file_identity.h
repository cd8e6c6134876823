#pragma once
// Which file a path names, independent of the name: the volume's serial number and the file's id on
// it, so a renamed file, and another name of the same file (a view alias on the protected volume, a
// hard link), are recognised as the same file. The creation time goes with it, to tell the file from
// a later one that was given the id of a deleted file.
#include "vd_win.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ts {

struct file_identity {
    uint64_t volume = 0;
    uint8_t id[16] = {};
    uint64_t created = 0;  // FILETIME as one number
    bool folder = false;

    // The identity of what `path` names, or nothing (last error set) when it cannot be opened. Opened
    // for attributes only and sharing everything, so open handles of others never stand in the way.
    static std::optional<file_identity> of(const std::wstring& path);
    // The serial that `of` would give a file under this full path without asking the volume: known
    // once a file on the same root has been asked in full in this process, and only where the file's
    // internal index is its whole id. Nothing otherwise.
    static std::optional<uint64_t> known_volume(const std::wstring& path);

    bool same_file(const file_identity& other) const;
    // Fixed length, lower-case hexadecimal: volume "-" id.
    std::wstring text() const;
};

}  // namespace ts
