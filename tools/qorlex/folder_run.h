#pragma once
// One subcommand over every file of a folder tree (--recursive): one COM call per file, in a stable
// order (each folder's files by name, then its subfolders by name; folders that are reparse points are
// not entered), a progress line while standard output is a terminal, and a summary of the files done,
// left alone and failed, each failure with its path and result. Ctrl+C stops the run after the file
// at hand, so no file is cut off half way through its call.
#include "vd_win.h"

#include <functional>
#include <string>

namespace qorlex {

struct folder_step {
    HRESULT result = S_OK;
    bool failed = false;  // the call failed for this file (reported with its result)
    bool done = false;    // the call changed or answered the file; false for one it left alone
    std::wstring line;    // what to print for the file, or nothing
};

// `call` makes the one call for one file and tells what came of it. `changed` says whether the file
// the path names now is another file than the one listed before the call (the in-place workers put a
// new file in its place; a file they leave alone keeps its id).
using folder_call = std::function<folder_step(const std::wstring& path, const std::function<bool()>& changed)>;

// The exit status: 0 when no file failed, else the highest status a single file's result would have
// given (1 for a non-negative result, 2 for a failure), and 2 when the run was stopped or the folder
// could not be listed.
int run_over_folder(const std::wstring& folder, const folder_call& call);

}  // namespace qorlex
