#pragma once
// One file's content, opened for reading on first use (generic read, share read, existing only) and kept
// open for the owner's scope, so that the several tests of one call that read the same file share one
// open. A failed open is remembered with its error: later users see the same failure without trying
// again, as each of them would have seen it alone.
#include "vd_handle.h"

#include <string>

class VD_shared_read {
public:
    explicit VD_shared_read(const wchar_t* path) : null_(!path), path_(path ? path : L"") {}
    VD_shared_read(const VD_shared_read&) = delete;
    VD_shared_read& operator=(const VD_shared_read&) = delete;

    const wchar_t* path() const { return null_ ? nullptr : path_.c_str(); }
    // The open file, or INVALID_HANDLE_VALUE when it cannot be opened (the error is then the thread's
    // last error and open_error()).
    HANDLE get();
    // The last error of the failed open (0 while the file is open or not yet asked for).
    DWORD open_error() const { return error_; }
    // Takes a handle of this file that another test of the call opened with the same rights and sharing
    // and that reads the same bytes, unless the file was asked for already.
    void adopt(vd::unique_file file);

private:
    bool null_;
    std::wstring path_;
    bool tried_ = false;
    DWORD error_ = 0;
    vd::unique_file file_;
};
