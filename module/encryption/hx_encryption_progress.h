#pragma once
// The progress sink a caller may hand to the in-place encryption and decryption of a file.
#include "vd_win.h"

class HX_encryption_progress {
public:
    // A percentage of the work; true to go on, false to cancel.
    virtual bool report(int percent) = 0;
    // Kept for the layout of the sink's table; never called by this module.
    virtual void reserved() {}
    // Announces the file about to be processed.
    virtual void set_file(const wchar_t* path) = 0;
    // Announces whether the source file will be securely deleted after encryption.
    virtual void set_wiping(bool wiping) = 0;
    // The value given to set_wiping.
    virtual bool is_wiping() = 0;

protected:
    ~HX_encryption_progress() = default;
};
