/*
 * Encodes a text in one forward pass and decodes it in two: one pass joins each 15-bit character
 * with its top bit from a carrier, a second undoes the chain. Carriers follow all the data
 * characters, so both directions find them at n + i / 15. Decoding checks length and range before
 * it allocates, and *out is written only on success.
 */
#include "hx_scrambler.h"

#include "vd_string.h"

#include <cwchar>
#include <new>

namespace {

constexpr unsigned low_mask = 0x7FFF;
constexpr unsigned run = 15;

inline wchar_t swap_bytes(unsigned v) { return static_cast<wchar_t>(((v & 0xFF) << 8) | ((v >> 8) & 0xFF)); }

wchar_t* allocate(size_t count) noexcept { return new (std::nothrow) wchar_t[count + 1]; }

}  // namespace

HRESULT HX_scrambler::scramble(const wchar_t* text, wchar_t** out) noexcept {
    if (!text || !out) return E_INVALIDARG;
    return scramble(text, wcslen(text), out);
}

HRESULT HX_scrambler::scramble(const wchar_t* text, size_t n, wchar_t** out) noexcept {
    if (!text || !out) return E_INVALIDARG;
    const size_t total = scrambled_length(n);
    wchar_t* result = allocate(total);
    if (!result) return E_OUTOFMEMORY;
    unsigned previous = start_value;
    unsigned carrier = 0;
    for (size_t i = 0; i < n; ++i) {
        // For "A" (0x41) as first character: 0x41 ^ 0x5A3C = 0x5A7D, swapped to 0x7D5A, stored as
        // 0x9E5A, followed by the carrier 0x2100 because the top bit is 0.
        const unsigned c = static_cast<unsigned short>(swap_bytes((static_cast<unsigned>(text[i]) ^ previous) & 0xFFFF));
        previous = c;
        result[i] = static_cast<wchar_t>((c & low_mask) + offset);
        carrier |= (c >> 15) << (i % run);
        // A short last run also needs its carrier. With n = 16, carriers land at index 16 (i = 14)
        // and 17 (i = 15), just before the NUL.
        if (i % run == run - 1 || i + 1 == n) {
            result[n + i / run] = static_cast<wchar_t>(carrier + offset);
            carrier = 0;
        }
    }
    result[total] = 0;
    *out = result;
    return S_OK;
}

HRESULT HX_scrambler::unscramble(const wchar_t* text, wchar_t** out) noexcept {
    if (!text || !out) return E_INVALIDARG;
    return unscramble(text, wcslen(text), out);
}

HRESULT HX_scrambler::unscramble(const wchar_t* text, size_t length, wchar_t** out) noexcept {
    if (!text || !out) return E_INVALIDARG;
    // The division rounds down, so the result must be checked: 18 gives 16 and maps back to 18,
    // but 17 gives 15, which maps to 16 and is refused.
    const size_t n = length * run / (run + 1);
    if (scrambled_length(n) != length) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    for (size_t i = 0; i < length; ++i) {
        const unsigned v = static_cast<unsigned short>(text[i]);
        if (v < offset || v > offset + low_mask) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    }
    // A carrier holds one bit per character of its run; bits beyond a short last run mean damage.
    if (n % run) {
        const unsigned last = static_cast<unsigned short>(text[length - 1]) - offset;
        if (last >> (n % run)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    }
    wchar_t* result = allocate(n);
    if (!result) return E_OUTOFMEMORY;
    // Rebuild the chained characters, then undo the chain from the end (each needs its predecessor).
    for (size_t i = 0; i < n; ++i) {
        const unsigned carrier = static_cast<unsigned short>(text[n + i / run]) - offset;
        const unsigned top = (carrier >> (i % run)) & 1u;
        result[i] = static_cast<wchar_t>((static_cast<unsigned short>(text[i]) - offset) | (top << 15));
    }
    // Going backwards keeps result[i - 1] in its chained form until it has been used; a forward
    // pass would XOR with plain characters.
    for (size_t i = n; i-- > 0;) {
        const unsigned previous = i ? static_cast<unsigned short>(result[i - 1]) : start_value;
        result[i] = static_cast<wchar_t>(static_cast<unsigned short>(swap_bytes(static_cast<unsigned short>(result[i]))) ^ previous);
    }
    result[n] = 0;
    *out = result;
    return S_OK;
}

void HX_scrambler::free_text(wchar_t* text) noexcept { VD_string::wipe_and_free(text); }
