#pragma once
// Creating entries inside folders that this extraction made itself. Such a folder was empty when it was
// made, and the extraction knows every name it has put there since, so a new name there needs no search
// for another spelling of it.
//
// That matters under Wine, which maps a case-insensitive Windows name onto a case-sensitive file system:
// it looks a missing name up by reading the whole folder, so creating N entries side by side costs time
// in N squared (50,000 folders took minutes where 2,000 took a second). Wine's own namespace of host
// paths (\\?\unix\...) takes names as they are spelled, so entries are created through it where the
// extraction knows the spelling is free. On Windows (no Wine) nothing changes: create answers false and
// the caller goes the ordinary way.
#include "vd_handle.h"

#include <string>
#include <unordered_set>

namespace stub {

class new_entries {
public:
    new_entries();

    // `key` is the lower-case form of a full path, as the caller keeps it.
    void folder_made(const std::wstring& key) { made_.insert(key); }

    // A new folder (`folder`) or file at `path` inside `parent` (key `parent_key`) when this extraction
    // made the parent and has put nothing of the name (key `key`, any case) there. A file comes back open
    // for writing in `file`. False, with nothing created, when that does not apply or fails: the caller
    // then goes the ordinary way.
    bool create(const std::wstring& path, const std::wstring& parent, const std::wstring& parent_key,
                const std::wstring& key, bool folder, vd::unique_file* file);

private:
    // The host path of `parent` in Wine's namespace, empty when it cannot be had.
    const std::wstring& host_path(const std::wstring& parent);

    using unix_name_fn = char*(CDECL*)(const wchar_t*);
    unix_name_fn unix_name_ = nullptr;  // Wine's kernel32 export; null on Windows
    std::unordered_set<std::wstring> made_;   // folders this extraction created
    std::unordered_set<std::wstring> files_;  // files it created inside them
    std::wstring parent_;                     // the last parent asked for, and its host path
    std::wstring parent_host_;
};

}  // namespace stub
