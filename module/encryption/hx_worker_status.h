#pragma once
// What an in-place worker answers. The encryption facade passes the value on as a 32-bit status, and the
// automation methods turn it into their own results.
#include "vd_win.h"

enum class hx_worker_status : DWORD {
    done = 0,            // the file is as asked: changed, or left alone (excluded, already in that state)
    unavailable = 2,     // the driver library cannot be had, or the worker ended in a crash
    key_refused = 5,     // the driver refused the key announced for the new file
    copy_failed = 6,     // the copy failed or came out short, the file could not be held for it (another
                         // program writes to it) or changed meanwhile, its path names no one file, or its
                         // state could not be told
    move_failed = 8,     // moving the file aside or into place, removing the backup, or settling what an
                         // interrupted run left failed
    key_not_loaded = 9,  // encryption only: the requested key cannot be loaded
    policy_unreadable = 10,  // a policy that decides how the file is treated could not be read; the file
                             // was left as it was
};

constexpr DWORD to_dword(hx_worker_status status) { return static_cast<DWORD>(status); }
