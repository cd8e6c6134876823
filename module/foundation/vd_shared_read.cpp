/*
 * Runs the open once, on the first get, and keeps its result.
 */
#include "vd_shared_read.h"

HANDLE VD_shared_read::get() {
    if (!tried_) {
        tried_ = true;
        file_.reset(CreateFileW(path(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
        if (!file_) error_ = GetLastError();
    }
    // Other calls may have overwritten the last error since the failed open.
    if (!file_) SetLastError(error_);
    return file_.get();
}

void VD_shared_read::adopt(vd::unique_file file) {
    if (tried_ || !file) return;
    tried_ = true;
    file_ = std::move(file);
}
