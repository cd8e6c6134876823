#pragma once
// Secure deletion: every data stream of a file is overwritten three times in place (0x00, 0xFF,
// pseudo-random bytes), the file is renamed twice to names that hide the old one, and then deleted.
#include "vd_string.h"
#include "vd_win.h"

#include <cstdint>

class VD_stream_list;

// Follows a secure deletion. on_progress receives a percentage 0..100 and answers true to go on,
// false to cancel (the deletion then fails with last error ERROR_CANCELLED, 1223).
class VD_secure_delete_progress {
public:
    virtual bool on_progress(int percent) = 0;
    virtual ~VD_secure_delete_progress() = default;
};

namespace VD_secure_delete {

// The entry point: overwrite every stream, rename twice, delete. True when the file is gone.
bool secure_delete(const wchar_t* path, VD_secure_delete_progress* progress);

// Overwrites every stream of the open file (falls back to the handle itself when the stream list
// cannot be read).
bool secure_delete(HANDLE file, const wchar_t* path, VD_secure_delete_progress* progress);

// The three passes over one open stream of `size` bytes; `before` bytes of earlier streams have been
// overwritten out of `total`, which scales the progress reports.
bool secure_delete(HANDLE stream, uint64_t size, uint64_t before, uint64_t total, VD_secure_delete_progress* progress);

// The walk over a given stream list (what the second form does once it has read the list): each stream
// is opened under its own name (the path itself for the main stream) and overwritten, the progress
// running over the sum of the sizes.
bool overwrite_streams(const wchar_t* path, const VD_stream_list& streams, VD_secure_delete_progress* progress);

// The name the file takes at the first (which == 0) or second (which == 1) rename: every character of
// the last path component (never position 0 of the path) replaced by the character of that position
// modulo 32 of the rename's name string. Same folder, same length.
VD_string hidden_name(const wchar_t* path, int which);

}  // namespace VD_secure_delete
