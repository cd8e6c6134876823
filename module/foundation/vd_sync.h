#pragma once
// Named kernel objects shared across processes.
#include "vd_win.h"

// A mutex "Local\name" or "Global\name", waited for without limit when ownership is asked and another
// holder has it. Returns null on failure.
HANDLE create_named_mutex(const wchar_t* name, bool global, bool initial_owner);
