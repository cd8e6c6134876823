#include "hx_se_random.h"

#include "vd_language.h"
#include "vd_string.h"
#include "vd_win.h"

#include <bcrypt.h>

namespace hx_se {

bool random_bytes(uint8_t* out, uint32_t count) {
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, count, BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

void show_random_failure(bool foreground) {
    wchar_t* text = load_string(350);
    wchar_t* caption = load_string(351);
    UINT style = MB_ICONERROR;
    if (foreground) style |= MB_SETFOREGROUND | MB_TOPMOST;
    MessageBoxW(nullptr, text ? text : L"", caption ? caption : L"", style);
    VD_string::wipe_and_free(text);
    VD_string::wipe_and_free(caption);
}

}  // namespace hx_se
