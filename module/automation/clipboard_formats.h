#pragma once
// The two clipboard formats the shell-verb data object offers, registered once per process.
#include "vd_win.h"

void register_clipboard_formats();
UINT cf_shell_idlist_array();  // "Shell IDList Array"
UINT cf_target_folder();       // the product's private target-folder format
