#include "vd_trace_buffer.h"

#include "vd_string.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <new>

namespace vd {

// Lines may hold marked key material until the writer masks its copy, so nothing is left behind.
trace_buffer::~trace_buffer() {
    wipe(data_, length_ * sizeof(wchar_t));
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
    wipe(data_, length_ * sizeof(wchar_t));
    if (data_ != inline_) delete[] data_;
    data_ = bigger;
    capacity_ = capacity;
    return true;
}

bool trace_buffer::append(const wchar_t* text) { return text ? append(text, wcslen(text)) : true; }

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

bool trace_buffer::append_format(const wchar_t* format, va_list args) {
    if (!format) return true;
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
