#pragma once
// Where the service keeps each file's tag block so that it outlives the process: one record file per
// tagged file in the store folder (layout in README.md), named by the file's identity, so the tags
// follow the file through renames and are found through any name of it. Records are replaced whole
// (written beside and renamed over), so a reader in another process sees the old block or the new
// one, never a mix.
#include "ts_file_identity.h"
#include "vd_win.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ts {

class tag_store {
public:
    explicit tag_store(std::wstring folder) : folder_(std::move(folder)) {}
    // The folder named by HKLM\SOFTWARE\Halvorn\Ormaline "TagStore", else "Qorlex\TagStore" in the
    // common application data folder.
    static std::wstring default_folder();

    const std::wstring& folder() const { return folder_; }
    // S_OK with the file's block (empty when it has none); S_FALSE and nothing when the file does not
    // exist; a failure when the store cannot be read or a record is damaged. A record left by a
    // deleted file whose id another file now has is not answered, and is removed.
    HRESULT read(const std::wstring& file, std::vector<uint8_t>& tags) const;
    // S_OK once the block (size 0: none) is kept for the file; S_FALSE when the file does not exist.
    HRESULT write(const std::wstring& file, const uint8_t* tags, size_t size) const;

    // The record that holds the file's block (whether or not it exists); empty when the file does not.
    std::wstring record_of(const std::wstring& file) const;

private:
    struct located {
        std::wstring name;  // the full path in upper case, as the record keeps it
        file_identity identity;
        std::wstring record;
    };
    // Empty name when the full path is not an existing file.
    located locate(std::wstring full) const;
    // True when the full path names an existing file, not a folder, on a volume the store holds no
    // record of: it has no tags, known without opening it.
    bool known_untagged(const std::wstring& full) const;
    HRESULT put(const located& at, const uint8_t* tags, size_t size) const;

    std::wstring folder_;
};

}  // namespace ts
