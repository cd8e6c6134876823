#pragma once
// The file an in-place worker copies, held open from before the copy until the copy has taken its place
// and the original is about to go. The hold reads and shares reading and deletion only: while it lasts
// no program of the system can open the file for writing (the worker still moves it by name), and it
// cannot begin while a program has the file open for writing. A writer that sharing does not bind (a
// program of another system on the same disk) shows as another size or last-write time of the file.
#include "vd_handle.h"
#include "vd_path.h"

class HX_held_source {
public:
    explicit HX_held_source(const VD_path& path);

    // Whether the file is held; when it is not, the last error says why.
    bool held() const { return file_.valid(); }
    // Whether the file, now under the name `moved_to` (its backup), has the size and the last-write time
    // it had when the hold began. Read by name: under Wine a query through the held handle may answer
    // for whatever file now has the name the handle was opened under.
    bool unchanged_at(const VD_path& moved_to) const;
    // Ends the hold, so that the original can be deleted or wiped.
    void release() { file_.reset(); }

private:
    vd::unique_file file_;
    ULONGLONG size_ = 0;
    FILETIME written_{};
};
