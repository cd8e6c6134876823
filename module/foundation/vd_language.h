#pragma once
// Localised string resources: the user's language, the resource libraries beside the module, and the
// lookup of one string by id.
#include "vd_win.h"

// A new NUL-terminated wide text owned by the caller (release with VD_string::wipe_and_free), or null.
wchar_t* load_string(UINT id);
