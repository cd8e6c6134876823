#pragma once
// What an earlier run of an in-place worker on a file left behind when it was cut short (killed, power
// lost): its temporary copy, the original moved aside under a backup name, a backup that was being
// wiped. Settling finishes or undoes that run from what is on disk, and never removes the only
// complete copy of the content:
// - the original moved aside and never replaced is moved back;
// - a temporary copy beside the file is removed (the file itself holds the content);
// - a backup beside the finished result (the same content length, the other encryption state) is
//   removed, wiped first when it holds plain text and the run wipes;
// - a backup under the names a wipe gives it (it leaves its backup name before its first byte is
//   overwritten, so it may hold plain text still) is wiped and removed, whether the run wipes or not, and
//   never taken for the original: settling fails when that wipe fails.
// Anything else is left as it is.
#include "hx_driver_library.h"
#include "vd_path.h"
#include "vd_secure_delete.h"

#include <vector>

class HX_interrupted_run {
public:
    // `trace_name`: the worker on whose behalf the lines are written.
    HX_interrupted_run(HX_driver_library_i* driver, const VD_path& path, const wchar_t* trace_name);

    // `progress` (may be null) follows the wipe of a backup. False (traced) when the file's place cannot
    // be settled (its original cannot be told or moved back) or a backup of it found beside it cannot be
    // removed.
    bool settle(bool wiping, VD_secure_delete_progress* progress);

private:
    enum class presence { absent, present, unknown };
    static presence presence_of(const VD_path& path);
    struct left_names {
        std::vector<VD_path> backups;  // in the folder's order
        bool temp = false;
        std::vector<VD_path> wiped;    // a backup under the names a wipe gives it (being or already overwritten)
    };
    left_names find_left() const;
    // The key of a file, GUID_NULL for a plain one; false when the driver gives no definite answer.
    bool key_of(const VD_path& path, GUID& key) const;
    bool move_back(const VD_path& backup);
    bool settle_backup(const VD_path& backup, bool wiping, VD_secure_delete_progress* progress);
    // Finishes the wipe of a backup found under a wipe's name and checks that it is gone.
    bool wipe_wiped(const VD_path& name, VD_secure_delete_progress* progress);
    // Deletes `name` (through `view`, a name of the same file) and checks that it is gone.
    bool remove(const VD_path& name, const VD_path& view, const wchar_t* what);

    HX_driver_library_i* driver_;
    VD_path path_;
    const wchar_t* trace_name_;
};
