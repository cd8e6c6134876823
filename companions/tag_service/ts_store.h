#pragma once
// Where the service keeps each file's tag block so that it outlives the process: one record file per
// tagged file in the store folder (layout in README.md). Records are replaced whole (written beside
// and renamed over), so a reader in another process sees the old block or the new one, never a mix.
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
    // exist; a failure when the store cannot be read or a record is damaged.
    HRESULT read(const std::wstring& file, std::vector<uint8_t>& tags) const;
    // S_OK once the block (size 0: none) is kept for the file; S_FALSE when the file does not exist.
    HRESULT write(const std::wstring& file, const uint8_t* tags, size_t size) const;

private:
    // The file's key: its full path in upper case, empty when it does not exist.
    static std::wstring key_of(const std::wstring& file);
    std::wstring record_path(const std::wstring& key) const;

    std::wstring folder_;
};

}  // namespace ts
