#include "vd_trace_buffer.h"

#include "vd_string.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <new>

namespace vd {

namespace {
constexpr unsigned long long k_lane_ones = 0x0001000100010001ull, k_lane_highs = 0x8000800080008000ull;
// Whether one of the four 16-bit lanes of the word is zero.
bool has_zero_lane(unsigned long long word) { return ((word - k_lane_ones) & ~word & k_lane_highs) != 0; }
}  // namespace

// Four characters per aligned 64-bit word; an aligned word never reaches into the next page, so reading
// the whole word that holds the terminator is safe.
size_t trace_length(const wchar_t* text) {
    const wchar_t* p = text;
    for (; reinterpret_cast<uintptr_t>(p) & 7; ++p)
        if (!*p) return static_cast<size_t>(p - text);
    for (;; p += 4) {
        unsigned long long word;
        memcpy(&word, p, sizeof word);
        if (has_zero_lane(word)) break;
    }
    while (*p) ++p;
    return static_cast<size_t>(p - text);
}

const wchar_t* trace_find(const wchar_t* text, wchar_t c) {
    for (const wchar_t* p = text;; ++p) {
        if (*p == c) return p;
        if (!*p) return nullptr;
    }
}

namespace {
// Zeroes the used part of a buffer (foundation's primitive: a memset the optimiser must keep, cheaper
// than a byte-wise loop, which would cost more than building the line did).
void clear_used(wchar_t* data, size_t length) { vd::detail::secure_zero(data, length * sizeof(wchar_t)); }
}  // namespace

// Four characters per step: a word holds c when one of its lanes XOR c is zero.
const wchar_t* trace_find(const wchar_t* begin, const wchar_t* end, wchar_t c) {
    const unsigned long long pattern = k_lane_ones * static_cast<unsigned short>(c);
    const wchar_t* p = begin;
    for (; end - p >= 4; p += 4) {
        unsigned long long word;
        memcpy(&word, p, sizeof word);
        if (has_zero_lane(word ^ pattern)) break;
    }
    for (; p < end; ++p)
        if (*p == c) return p;
    return end;
}

// Lines may hold marked key material until the writer masks its copy, so nothing is left behind.
trace_buffer::~trace_buffer() {
    clear_used(data_, length_);
    if (data_ != inline_) delete[] data_;
}

bool trace_buffer::reserve(size_t extra) {
    if (extra <= capacity_ - length_ - 1) return true;
    if (extra > std::numeric_limits<size_t>::max() / 4 - length_) return false;
    size_t capacity = capacity_;
    while (capacity - length_ - 1 < extra) capacity *= 2;
    auto* bigger = new (std::nothrow) wchar_t[capacity];
    if (!bigger) return false;
    memcpy(bigger, data_, (length_ + 1) * sizeof(wchar_t));
    clear_used(data_, length_);
    if (data_ != inline_) delete[] data_;
    data_ = bigger;
    capacity_ = capacity;
    return true;
}

bool trace_buffer::append(const wchar_t* text) { return text ? append(text, trace_length(text)) : true; }

bool trace_buffer::append(const wchar_t* text, size_t count) {
    if (!reserve(count)) return false;
    memcpy(data_ + length_, text, count * sizeof(wchar_t));
    length_ += count;
    data_[length_] = 0;
    return true;
}

bool trace_buffer::append_int(long long value, int width) {
    wchar_t digits[24];
    int n = 0;
    unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value) : value;
    do {
        digits[n++] = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0) digits[n++] = L'-';
    wchar_t out[48];
    int o = 0;
    for (int pad = width - n; pad > 0 && o < 24; --pad) out[o++] = L' ';
    while (n) out[o++] = digits[--n];
    return append(out, static_cast<size_t>(o));
}

namespace {

// Formats whose conversions are all plain "%s", "%d", "%i", "%u" or "%%", which is nearly every trace
// format, are expanded here: the runtime's formatter costs more to set up than such a line costs to copy.
bool is_simple_format(const wchar_t* format) {
    for (const wchar_t* p = format; (p = trace_find(p, L'%')) != nullptr; p += 2) {
        switch (p[1]) {
        case L's': case L'd': case L'i': case L'u': case L'%': break;
        default: return false;
        }
    }
    return true;
}

}  // namespace

bool trace_buffer::append_simple(const wchar_t* format, va_list args) {
    const size_t before = length_;
    const wchar_t* p = format;
    for (;;) {
        const wchar_t* percent = trace_find(p, L'%');
        if (!append(p, percent ? static_cast<size_t>(percent - p) : trace_length(p))) break;
        if (!percent) return true;
        bool ok = true;
        switch (percent[1]) {
        case L's': {
            const wchar_t* text = va_arg(args, const wchar_t*);
            ok = append(text ? text : L"(null)");
            break;
        }
        case L'd': case L'i': ok = append_int(va_arg(args, int)); break;
        case L'u': ok = append_int(va_arg(args, unsigned int)); break;
        default: ok = append(L'%'); break;
        }
        if (!ok) break;
        p = percent + 2;
    }
    length_ = before;
    data_[length_] = 0;
    return false;
}

bool trace_buffer::append_format(const wchar_t* format, va_list args) {
    if (!format) return true;
    if (is_simple_format(format)) {
        va_list copy;
        va_copy(copy, args);
        const bool ok = append_simple(format, copy);
        va_end(copy);
        return ok;
    }
    for (;;) {
        const size_t room = capacity_ - length_;
        va_list copy;
        va_copy(copy, args);
        const int n = format_wide(data_ + length_, room, format, copy);
        va_end(copy);
        if (n >= 0) {
            length_ += static_cast<size_t>(n);
            return true;
        }
        data_[length_] = 0;
        // Too small, or a format the runtime refuses: only the first is helped by more room.
        va_copy(copy, args);
        const int needed = _vscwprintf(format, copy);
        va_end(copy);
        if (needed < 0 || static_cast<size_t>(needed) < room) return false;
        if (!reserve(static_cast<size_t>(needed))) return false;
    }
}

bool trace_buffer::append_formatf(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const bool ok = append_format(format, args);
    va_end(args);
    return ok;
}

}  // namespace vd
