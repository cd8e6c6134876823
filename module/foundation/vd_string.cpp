#include "vd_string.h"

#include "vd_language.h"

#include <cstdio>
#include <cwchar>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace vd {

namespace {

// One call of the runtime's formatter; a text that does not fit is reported as -1.
template <typename Char, typename Formatter>
int format_into(Char* buffer, size_t count, const Char* format, va_list args, Formatter formatter) {
    if (count == 0) return -1;
    va_list copy;
    // The formatter consumes the copy, so the caller can pass the same args again after a failure,
    // as grow_format does.
    va_copy(copy, args);
    const int n = formatter(buffer, count, format, copy);
    va_end(copy);
    // The runtime returns count itself when the text fills the buffer and leaves no room for the
    // terminator: "abcd" in a buffer of 4 gives 4, which counts as not fitting, and the buffer is
    // cut to "abc".
    if (n < 0 || static_cast<size_t>(n) >= count) {
        buffer[count - 1] = 0;
        return -1;
    }
    return n;
}

}  // namespace

// The runtime's own formatters: in a wide format %s is a wide text, %S a narrow one.
int format_wide(wchar_t* buffer, size_t count, const wchar_t* format, va_list args) {
    return format_into(buffer, count, format, args, _vsnwprintf);
}

int format_narrow(char* buffer, size_t count, const char* format, va_list args) {
    return format_into(buffer, count, format, args, _vsnprintf);
}

}  // namespace vd

namespace {

size_t wide_length(const wchar_t* s) { return s ? wcslen(s) : 0; }

wchar_t* new_wide(const wchar_t* text, size_t count) {
    auto* p = new wchar_t[count + 1];
    if (count) memcpy(p, text, count * sizeof(wchar_t));
    p[count] = 0;
    return p;
}

// Converts narrow text in the ANSI code page; returns a new[] buffer (never null for non-null input).
wchar_t* ansi_to_wide(const char* ansi, size_t count) {
    if (count == 0) return new_wide(L"", 0);
    if (count > static_cast<size_t>(std::numeric_limits<int>::max())) throw std::bad_alloc();
    int n = MultiByteToWideChar(CP_ACP, 0, ansi, static_cast<int>(count), nullptr, 0);
    if (n <= 0) return new_wide(L"", 0);
    auto* p = new wchar_t[static_cast<size_t>(n) + 1];
    MultiByteToWideChar(CP_ACP, 0, ansi, static_cast<int>(count), p, n);
    p[n] = 0;
    return p;
}

// Stops at the terminator or at count, whichever comes first, so the text needs no terminator
// within count characters.
size_t bounded_length(const wchar_t* s, size_t count) {
    size_t n = 0;
    while (n < count && s[n]) ++n;
    return n;
}

size_t bounded_length(const char* s, size_t count) {
    size_t n = 0;
    while (n < count && s[n]) ++n;
    return n;
}

// Folds only A to Z, so comparisons do not depend on the locale and accented letters match only in
// the same case.
wchar_t lower_ascii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

bool equal_no_case(const wchar_t* a, const wchar_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

const char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for alphabet characters, 64 for "=", 255 for everything else.
struct base64_table {
    unsigned char value[256];
    base64_table() {
        memset(value, 255, sizeof value);
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(k_alphabet[i])] = static_cast<unsigned char>(i);
        value[static_cast<unsigned char>('=')] = 64;
    }
    // Characters from 256 up would index past the table, so they are answered as 255 directly.
    unsigned char of(wchar_t c) const { return c < 256 ? value[c] : 255; }
};
const base64_table k_table;

}  // namespace

VD_string::VD_string() : text_(new_wide(L"", 0)) {}

// Copies carry only the wide text; the ANSI buffer stays with the object that made it.
VD_string::VD_string(const VD_string& other)
    : text_(other.text_ ? new_wide(other.text_, wcslen(other.text_)) : nullptr) {}

// The source is left with null text, not empty text.
VD_string::VD_string(VD_string&& other) noexcept : text_(other.text_), ansi_(other.ansi_) {
    other.text_ = nullptr;
    other.ansi_ = nullptr;
}

VD_string::VD_string(const VD_string* other)
    : text_(other && other->text_ ? new_wide(other->text_, wcslen(other->text_)) : nullptr) {}

VD_string::VD_string(const wchar_t* text) : text_(text ? new_wide(text, wcslen(text)) : nullptr) {}

VD_string::VD_string(const wchar_t* text, size_t count)
    : text_(text ? new_wide(text, bounded_length(text, count)) : nullptr) {}

VD_string::VD_string(const char* ansi) : text_(ansi ? ansi_to_wide(ansi, strlen(ansi)) : nullptr) {}

VD_string::VD_string(const char* ansi, size_t count)
    : text_(ansi ? ansi_to_wide(ansi, bounded_length(ansi, count)) : nullptr) {}

VD_string::VD_string(const void* bytes, size_t byte_count, int encoding) {
    if (encoding != encoding_base64) return;
    const auto* in = static_cast<const unsigned char*>(bytes);
    if (!in) byte_count = 0;
    // Rounded up, since a partial group also takes four characters: 4 bytes make 2 groups and 8
    // characters.
    const size_t groups = (byte_count + 2) / 3;
    if (groups > (std::numeric_limits<size_t>::max() / sizeof(wchar_t) - 1) / 4) throw std::bad_alloc();
    wchar_t* out = new wchar_t[groups * 4 + 1];
    wchar_t* o = out;
    size_t i = 0;
    for (; i + 3 <= byte_count; i += 3) {
        const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
        o[0] = k_alphabet[(v >> 18) & 63];
        o[1] = k_alphabet[(v >> 12) & 63];
        o[2] = k_alphabet[(v >> 6) & 63];
        o[3] = k_alphabet[v & 63];
        o += 4;
    }
    const size_t rest = byte_count - i;
    if (rest) {
        // The absent bytes count as zero bits: the single byte 0x4D gives v = 0x4D0000, whose
        // first two 6-bit values are 19 and 16, so the result is "TQ==".
        const unsigned v = (unsigned(in[i]) << 16) | (rest == 2 ? unsigned(in[i + 1]) << 8 : 0u);
        o[0] = k_alphabet[(v >> 18) & 63];
        o[1] = k_alphabet[(v >> 12) & 63];
        o[2] = rest == 2 ? k_alphabet[(v >> 6) & 63] : L'=';
        o[3] = L'=';
        o += 4;
    }
    *o = 0;
    text_ = out;
}

VD_string::VD_string(unsigned long long number, int kind) {
    if (kind == kind_decimal) {
        // The largest 64-bit number has 20 digits, so 24 units are enough with the terminator.
        wchar_t buf[24];
        _snwprintf(buf, 24, L"%I64u", number);
        buf[23] = 0;
        text_ = new_wide(buf, wcslen(buf));
    } else if (kind == kind_resource) {
        if (number > 0xFFFFFFFFull) return;
        if (wchar_t* loaded = load_string(static_cast<UINT>(number))) {
            try {
                text_ = new_wide(loaded, wcslen(loaded));
            } catch (...) {
                wipe_and_free(loaded);
                throw;
            }
            wipe_and_free(loaded);
        }
    }
}

VD_string::~VD_string() {
    release_text();
    release_ansi();
}

void VD_string::wipe_and_free(wchar_t* buffer) {
    if (!buffer) return;
    vd::detail::secure_zero(buffer, wcslen(buffer) * sizeof(wchar_t));
    delete[] buffer;
}

void VD_string::free_bytes(unsigned char* bytes, size_t byte_count) {
    if (!bytes) return;
    vd::detail::secure_zero(bytes, byte_count);
    delete[] bytes;
}

void VD_string::release_text() {
    wipe_and_free(text_);
    text_ = nullptr;
}

void VD_string::release_ansi() {
    if (ansi_) {
        vd::detail::secure_zero(ansi_, strlen(ansi_));
        delete[] ansi_;
        ansi_ = nullptr;
    }
}

void VD_string::adopt(wchar_t* buffer) {
    release_text();
    text_ = buffer;
}

// text may point into text_, as when mid writes to its own string: the copy is made before the old
// buffer goes.
void VD_string::assign(const wchar_t* text, size_t count) {
    wchar_t* copy = new_wide(text, count);
    release_text();
    text_ = copy;
}

bool VD_string::operator!=(const VD_string& other) const { return !(*this == other); }

VD_string& VD_string::operator=(const VD_string& other) {
    if (this == &other) return *this;
    if (other.text_)
        assign(other.text_, wcslen(other.text_));
    else
        release_text();
    return *this;
}

VD_string& VD_string::operator=(VD_string&& other) noexcept {
    if (this == &other) return *this;
    release_text();
    release_ansi();
    text_ = other.text_;
    ansi_ = other.ansi_;
    other.text_ = nullptr;
    other.ansi_ = nullptr;
    return *this;
}

VD_string& VD_string::operator=(const wchar_t* text) {
    if (!text) {
        release_text();
    } else if (text != text_) {
        assign(text, wcslen(text));
    }
    return *this;
}

// Converts anew on each call, so the result matches the text at that moment. The pointer belongs
// to this object and ends with the next call, a move assignment to the object or its destruction;
// later changes to the text do not show in it. Null text gives an empty string, never null.
const char* VD_string::get_ansi_string() {
    const size_t n = length();
    char* out;
    if (n == 0) {
        out = new char[1];
        out[0] = 0;
    } else {
        if (n > static_cast<size_t>(std::numeric_limits<int>::max())) throw std::bad_alloc();
        int bytes = WideCharToMultiByte(CP_ACP, 0, text_, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        if (bytes < 0) bytes = 0;
        out = new char[static_cast<size_t>(bytes) + 1];
        if (bytes) WideCharToMultiByte(CP_ACP, 0, text_, static_cast<int>(n), out, bytes, nullptr, nullptr);
        out[bytes] = 0;
    }
    release_ansi();
    ansi_ = out;
    return ansi_;
}

size_t VD_string::length() const { return wide_length(text_); }

bool VD_string::operator==(const VD_string& other) const { return *this == other.text_; }

bool VD_string::operator==(const wchar_t* other) const {
    // Null equals only null; an empty text does not equal it.
    if (!text_ || !other) return !text_ && !other;
    return wcscmp(text_, other) == 0;
}

bool VD_string::equals_no_case(const VD_string& other) const { return equals_no_case(other.text_); }

bool VD_string::equals_no_case(const wchar_t* other) const {
    if (!text_ || !other) return !text_ && !other;
    const size_t n = wcslen(text_);
    return n == wcslen(other) && equal_no_case(text_, other, n);
}

bool VD_string::ends_with_no_case(const VD_string& suffix) const {
    if (!text_ || !suffix.text_) return false;
    const size_t n = wcslen(text_), m = wcslen(suffix.text_);
    // The text must be longer than the suffix: ".txt" does not end with ".txt", while "a.txt"
    // does.
    return n > m && equal_no_case(text_ + (n - m), suffix.text_, m);
}

VD_string VD_string::operator+(const char* ansi) const {
    VD_string result(*this);
    if (ansi) {
        VD_string tail(ansi);
        result.append(tail.text_);
    }
    return result;
}

VD_string VD_string::operator+(const wchar_t* text) const {
    VD_string result(*this);
    result.append(text);
    return result;
}

VD_string VD_string::operator+=(const VD_string& other) {
    if (&other == this) {
        VD_string copy(other);
        append(copy.text_);
    } else {
        append(other.text_);
    }
    return *this;
}

VD_string VD_string::operator+=(const char* ansi) {
    if (ansi) {
        VD_string tail(ansi);
        append(tail.text_);
    }
    return *this;
}

VD_string VD_string::operator+=(const wchar_t* text) {
    append(text);
    return *this;
}

VD_string& VD_string::append(const wchar_t* text) { return text ? append(text, wcslen(text)) : *this; }

VD_string& VD_string::append(const wchar_t* text, size_t count) {
    if (!text) return *this;
    count = bounded_length(text, count);
    const size_t n = length();
    auto* joined = new wchar_t[n + count + 1];
    if (n) memcpy(joined, text_, n * sizeof(wchar_t));
    if (count) memcpy(joined + n, text, count * sizeof(wchar_t));
    joined[n + count] = 0;
    adopt(joined);
    return *this;
}

void VD_string::truncate_right(size_t count) {
    if (!text_) return;
    const size_t n = wcslen(text_);
    const size_t keep = count >= n ? 0 : n - count;
    vd::detail::secure_zero(text_ + keep, (n - keep) * sizeof(wchar_t));
}

// False for a start at or past the end, so an empty tail is never returned, and out is then
// unchanged.
bool VD_string::mid(size_t start, VD_string& out) const {
    const size_t n = length();
    if (start >= n) return false;
    out.assign(text_ + start, n - start);
    return true;
}

bool VD_string::mid(size_t start, size_t count, VD_string& out) const {
    const size_t n = length();
    // Written as a subtraction so that a huge count cannot wrap start + count.
    if (start >= n || count > n - start) return false;
    out.assign(text_ + start, count);
    return true;
}

bool VD_string::decode(unsigned char** bytes, size_t* byte_count, int encoding) const {
    if (bytes) *bytes = nullptr;
    if (!text_ || encoding != encoding_base64 || !bytes || !byte_count) return false;
    const size_t n = wcslen(text_);
    // Keep only alphabet characters and "="; everything else is dropped silently.
    auto* kept = new wchar_t[n + 1];
    size_t m = 0;
    for (size_t i = 0; i < n; ++i)
        if (k_table.of(text_[i]) != 255) kept[m++] = text_[i];
    kept[m] = 0;

    size_t out_len = (m / 4) * 3;
    if (m >= 4) {
        if (kept[m - 1] == L'=') {
            --out_len;
            if (kept[m - 2] == L'=') --out_len;
        }
    } else {
        out_len = 0;
    }
    unsigned char* out;
    try {
        out = new unsigned char[out_len ? out_len : 1];
    } catch (...) {
        vd::detail::secure_zero(kept, m * sizeof(wchar_t));
        delete[] kept;
        throw;
    }
    memset(out, 0, out_len ? out_len : 1);
    size_t w = 0;
    for (size_t g = 0; g + 4 <= m && m >= 4; g += 4) {
        unsigned acc = 0;
        int k = 0;
        while (k < 4) {
            const unsigned char v = k_table.of(kept[g + k]);
            if (v == 64) break;
            acc = (acc << 6) | v;
            ++k;
        }
        if (k < 2) continue;
        acc <<= 6 * (4 - k);
        const int produce = k - 1;
        for (int b = 0; b < produce && w < out_len; ++b) out[w++] = static_cast<unsigned char>(acc >> (16 - 8 * b));
    }
    vd::detail::secure_zero(kept, m * sizeof(wchar_t));
    delete[] kept;
    // A "=" inside the text ends its group early; the bytes it did not produce stay zero.
    *bytes = out;
    *byte_count = out_len;
    return true;
}

BSTR VD_string::to_bstr() const {
    if (!text_) return nullptr;
    const size_t n = wcslen(text_);
    // Keeps the size in bytes below 2^31, so the cast to UINT cannot cut the length.
    if (n > 0x7FFFFFFFu / sizeof(wchar_t)) throw std::bad_alloc();
    BSTR b = SysAllocStringLen(text_, static_cast<UINT>(n));
    // A null result is kept for null text, so a failed allocation throws instead.
    if (!b) throw std::bad_alloc();
    return b;
}

wchar_t* VD_string::duplicate() const { return text_ ? new_wide(text_, wcslen(text_)) : nullptr; }

// ---------------------------------------------------------------------------------------------------

namespace {

// Doubles the scratch buffer from 4096 units while the text does not fit. The runtime's counting call
// tells whether more room can help at all: a broken format ends the growth instead of doubling forever.
template <typename Char, typename Format, typename Count>
Char* grow_format(const Char* format, va_list args, Format fmt, Count count_needed) {
    size_t size = 4096;
    for (;;) {
        auto* buffer = new Char[size];
        if (fmt(buffer, size, format, args) >= 0) return buffer;
        vd::detail::secure_zero(buffer, size * sizeof(Char));
        delete[] buffer;
        va_list copy;
        va_copy(copy, args);
        const int needed = count_needed(format, copy);
        va_end(copy);
        if (needed < 0 || static_cast<size_t>(needed) < size) return nullptr;
        size *= 2;
    }
}

}  // namespace

// A null or failing format gives an empty string, not a null one.
VD_string VD_stringf::format_v(const wchar_t* format, va_list args) {
    if (!format) return VD_string();
    wchar_t* text = grow_format<wchar_t>(format, args, vd::format_wide, [](const wchar_t* f, va_list a) {
        return _vscwprintf(f, a);
    });
    VD_string result;
    if (text) {
        result = text;
        VD_string::wipe_and_free(text);
    }
    return result;
}

VD_string VD_stringf::format_v(const char* format, va_list args) {
    if (!format) return VD_string();
    char* text = grow_format<char>(format, args, vd::format_narrow, [](const char* f, va_list a) {
        return _vscprintf(f, a);
    });
    if (!text) return VD_string();
    VD_string result(text);
    vd::detail::secure_zero(text, strlen(text));
    delete[] text;
    return result;
}

VD_stringf::VD_stringf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // va_end must also run when an allocation throws, so it is called on both ways out.
    try {
        VD_string::operator=(format_v(format, args));
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

VD_stringf::VD_stringf(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    try {
        VD_string::operator=(format_v(format, args));
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

VD_stringf::~VD_stringf() = default;
