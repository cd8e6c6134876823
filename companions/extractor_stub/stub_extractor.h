#pragma once
// Extraction of the archive at the end of the stub, record by record. A file whose place is free is
// created there and removed again if the archive breaks before its last record; one that would replace
// an existing file goes into a temporary file beside it first and is moved over only when complete. So a
// damaged archive never leaves a half-written file, nor replaces one that was there.
#include "hx_se_data.h"
#include "hx_se_entry_name.h"
#include "hx_se_file_manager.h"
#include "stub_new_entries.h"
#include "vd_handle.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace stub {

enum class outcome {
    extracted = 0,       // every entry extracted
    incomplete = 1,      // some entries refused or not written; the rest extracted
    wrong_password = 2,
    damaged = 3,         // no archive, or it ends or breaks before its last record
    failed = 4,          // destination or crypto unusable
};

struct extract_options {
    std::wstring destination;
    bool list = false;
    bool quiet = false;
};

// DLP tags of an extracted file go to the tag service when one is installed.
class tag_sink {
public:
    virtual ~tag_sink() = default;
    virtual void set_tags(const std::wstring& path, const uint8_t* tags, uint32_t size) = 0;
};

class archive_extractor {
public:
    archive_extractor(HX_se_file_manager& archive, extract_options options, tag_sink* tags);
    ~archive_extractor();
    outcome run(const wchar_t* password);

private:
    struct pending_file {
        std::wstring name;
        std::wstring final_path;  // empty while the entry is refused or being listed
        std::wstring temp_path;   // where the data goes: final_path itself, or a temporary beside it
        vd::unique_file handle;
        uint64_t written = 0;
        uint32_t attributes = 0;
        DWORD existing = INVALID_FILE_ATTRIBUTES;  // what stood at final_path before
        bool write_failed = false;
        std::vector<uint8_t> tags;
    };
    struct folder_attributes {
        std::wstring path;
        uint32_t attributes;
    };

    bool take(const HX_se_data& record);
    // The checks every entry passes as it begins, whatever its name: its folder came before it (the
    // writer archives every folder before what it holds), and a single-file archive holds one file.
    bool enter_entry(const std::wstring& name, bool folder);
    bool take_folder(const HX_se_data& record);
    bool take_file_data(const HX_se_data& record);
    bool take_tags(const HX_se_data& record);
    bool begin_file(const HX_se_data& record);
    void finish_file();
    void abandon_file();
    void finish_folders();
    // Creates a folder and those above it; folders made or found once are not asked for again.
    bool create_folders(const std::wstring& path);
    bool damaged(const std::wstring& why);
    void refuse(const std::wstring& name, const wchar_t* why);
    void entry_failed(const std::wstring& name, const wchar_t* what);
    void report(const std::wstring& name, const wchar_t* kind, uint64_t size);
    // The place of an archive name below the destination; empty (and the entry refused) when unsafe.
    std::wstring place(const std::wstring& name);

    HX_se_file_manager& archive_;
    extract_options options_;
    tag_sink* tags_;
    std::unique_ptr<HX_se_file_manager::data_session> session_;
    std::optional<pending_file> file_;
    std::vector<folder_attributes> folders_;
    std::unordered_set<std::wstring> known_folders_;
    new_entries new_;  // what this extraction made, and the fast way to add to it
    std::unordered_set<std::wstring> archived_folders_;  // folder entries seen, lower case, no leading '\'
    bool single_file_ = false;                            // the info block says: exactly one file
    unsigned entries_ = 0;
    unsigned refused_ = 0;
    unsigned failures_ = 0;
};

}  // namespace stub
