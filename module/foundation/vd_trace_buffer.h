#pragma once
// The text of one trace line while it is being built: a stack buffer that moves to the heap only when a
// line outgrows it. Trace lines are built on every call, also while tracing is off, so building one
// must cost little more than formatting it once.
#include <cstdarg>
#include <cstddef>

namespace vd {

// Length and search of wide texts for the trace's hot path. The runtime's wcslen and wcsstr are plain
// library calls that cost several times what these loops cost on texts of trace-line size.
size_t trace_length(const wchar_t* text);
// The first c in text, or null.
const wchar_t* trace_find(const wchar_t* text, wchar_t c);
// The first c in [begin, end), or end.
const wchar_t* trace_find(const wchar_t* begin, const wchar_t* end, wchar_t c);

class trace_buffer {
public:
    trace_buffer() { inline_[0] = 0; }
    ~trace_buffer();
    trace_buffer(const trace_buffer&) = delete;
    trace_buffer& operator=(const trace_buffer&) = delete;

    // Each append answers false when memory ran out; the buffer then holds what came before.
    bool append(const wchar_t* text);
    bool append(const wchar_t* text, size_t count);
    bool append(wchar_t c) { return append(&c, 1); }
    // A signed decimal right-aligned in width characters (as "%4d" does).
    bool append_int(long long value, int width = 0);
    // The expansion of a wide printf format, grown while it does not fit; false for a format the
    // runtime refuses (the buffer is left as it was).
    bool append_format(const wchar_t* format, va_list args);
    bool append_formatf(const wchar_t* format, ...);

    const wchar_t* text() const { return data_; }
    wchar_t* data() { return data_; }
    size_t length() const { return length_; }
    void clear() { length_ = 0; data_[0] = 0; }

private:
    bool reserve(size_t extra);
    bool append_simple(const wchar_t* format, va_list args);

    static constexpr size_t inline_capacity = 320;
    wchar_t inline_[inline_capacity];  // not cleared: only [0, length_] is ever read
    wchar_t* data_ = inline_;
    size_t capacity_ = inline_capacity;  // characters, terminator included
    size_t length_ = 0;
};

}  // namespace vd
