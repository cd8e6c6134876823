#pragma once
// Localised string resources: the user's language, the resource libraries beside the module, and the
// lookup of one string by id.
#include "vd_win.h"

// The language to use: the low 16 bits are a language id. A registry value is passed on whole.
DWORD get_language_id();

// A new NUL-terminated wide text owned by the caller (release with VD_string::wipe_and_free), or null.
// Ids 20000..24999 are looked for in "oem.dll" first; then "QorResource.dll"; then the module itself;
// each in its language variants first ("base_0407.dll", "base_0007.dll").
wchar_t* load_string(UINT id);

namespace vd {

// Where a language can come from, in the order they are consulted.
struct language_sources {
    DWORD forced;     // "ForcedLanguage" under the volatile language key, 0 when absent
    DWORD preferred;  // "PreferredLanguage" under the language key, 0 when absent
    DWORD ui;         // GetUserDefaultUILanguage
    DWORD user;       // GetUserDefaultLangID
    DWORD system;     // GetSystemDefaultLangID
};

// The first non-zero source; a user interface language of 0x0578 is skipped; 0x0409 when none is set.
DWORD pick_language(const language_sources& sources);

// The languages asked of a library's own string table, in order, for language id L: L, its primary
// language P, P's first sub-language, US English, English. Duplicates are left in (harmless).
void language_fallback_chain(DWORD language, WORD (&chain)[5]);

}  // namespace vd
