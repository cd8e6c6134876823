#pragma once
// Recognising a self-extractor: its last 16 bytes are the archive magic. Nothing else is read.
#include "vd_shared_read.h"
#include "vd_win.h"

namespace HX_se_detection {

// Only files whose extension (behind the last '.' of the file name) is "exe", in any case.
bool is_selfextractor_exe(const wchar_t* path);
bool is_selfextractor(const wchar_t* path);
// The same test on a file that other tests of the same call may read too.
bool is_selfextractor(VD_shared_read& file);
// The handle stays open; its file position is left behind the magic.
bool is_selfextractor(HANDLE file);

}  // namespace HX_se_detection
