#include "hx_se_random.h"

#include "hx_core_com.h"
#include "vd_language.h"
#include "vd_string.h"
#include "vd_win.h"

#include <cstring>

namespace hx_se {

// The core service hands out 32 bytes per request, in service mode.
bool random_bytes(uint8_t* out, uint32_t count) {
    HX_core_com core(1);
    unsigned char block[HX_core_com::random_size];
    const vd::zero_scope zero_block(block);  // also when a request fails half way
    while (count > 0) {
        if (core.get_random_number(block) != S_OK) return false;
        const uint32_t n = count < sizeof block ? count : static_cast<uint32_t>(sizeof block);
        std::memcpy(out, block, n);
        out += n;
        count -= n;
    }
    return true;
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
