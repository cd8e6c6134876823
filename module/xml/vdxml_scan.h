#pragma once
// Searches through wide text eight units at a time. A document may hold one value of hundreds of
// megabytes; the parser looks through it once, and the unit-by-unit loops it replaces ran at a
// fraction of the memory's speed.
#include <cstddef>

#if defined(__SSE2__) && __SIZEOF_WCHAR_T__ == 2
#include <emmintrin.h>
#define VDXML_SCAN_SSE2 1
#endif

namespace vdxml {

// The first unit of [p, end) that equals one of `units`, or end.
template <typename... Units>
const wchar_t* find_first_of(const wchar_t* p, const wchar_t* end, Units... units) {
#ifdef VDXML_SCAN_SSE2
    const auto hits = [&](const wchar_t* at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        __m128i hit = _mm_setzero_si128();
        ((hit = _mm_or_si128(hit, _mm_cmpeq_epi16(v, _mm_set1_epi16(static_cast<short>(units))))), ...);
        return hit;
    };
    // Four blocks are looked at together; the block that holds the hit is found afterwards.
    while (end - p >= 32) {
        const __m128i any = _mm_or_si128(_mm_or_si128(hits(p), hits(p + 8)), _mm_or_si128(hits(p + 16), hits(p + 24)));
        if (_mm_movemask_epi8(any)) break;
        p += 32;
    }
    while (end - p >= 8) {
        const int mask = _mm_movemask_epi8(hits(p));
        if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask)) / 2;
        p += 8;
    }
#endif
    for (; p < end; ++p)
        if (((*p == units) || ...)) return p;
    return end;
}

}  // namespace vdxml
