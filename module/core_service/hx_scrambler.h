#pragma once
// The transport form of the texts exchanged with the core service. A text is chained (each character
// XORed with the previous output character, bytes swapped) and then split into 15-bit characters lifted
// above zero, with one extra character per run of 15 that carries the top bits. The output never holds
// NUL or a surrogate, so it travels unchanged in a BSTR. Both ends of the core protocol link this code.
#include "vd_win.h"

#include <cstddef>

class HX_scrambler {
public:
    // First "previous" value of the chain, and the lift of every 15-bit output value.
    static constexpr wchar_t start_value = 0x5A3C;
    static constexpr wchar_t offset = 0x2100;

    // Number of output characters for a text of n characters: n + ceil(n / 15).
    static size_t scrambled_length(size_t n) { return n + (n + 14) / 15; }

    // *out receives a new NUL-terminated text, released with free_text. E_INVALIDARG for a null text or
    // out pointer, E_OUTOFMEMORY when memory runs out.
    static HRESULT scramble(const wchar_t* text, wchar_t** out) noexcept;
    static HRESULT scramble(const wchar_t* text, size_t length, wchar_t** out) noexcept;

    // The reverse. A text that no scrambling can have produced (a length no text maps to, or a
    // character outside the lifted range) gives HRESULT_FROM_WIN32(ERROR_INVALID_DATA).
    static HRESULT unscramble(const wchar_t* text, wchar_t** out) noexcept;
    static HRESULT unscramble(const wchar_t* text, size_t length, wchar_t** out) noexcept;

    // Zeroes and frees a text handed out above (null is ignored).
    static void free_text(wchar_t* text) noexcept;
};
