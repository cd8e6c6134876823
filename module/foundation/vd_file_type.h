#pragma once
// What a path opens: Win32 finds a device behind reserved names in any folder and with any extension
// ("C:\dir\NUL", "COM1", "aux.txt"), and such a path passes every attribute test a file passes.
#include "vd_win.h"

namespace vd {

enum class opened_kind { disk, device, unopened };

// Opens the path for its attributes only (a device is not read, a console not waited for; a file that
// another program holds exclusively still opens) and asks the handle's type: a disk file or folder, a
// device (character, pipe, anything else), or unopened when even that open fails.
opened_kind kind_of(const wchar_t* path);

}  // namespace vd
