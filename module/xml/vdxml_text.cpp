#include "vdxml_text.h"

#include "vd_string.h"
#include "vdxml_scan.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <utility>

VDXML_text::VDXML_text(VDXML_text&& other) noexcept
    : block_(std::move(other.block_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

VDXML_text& VDXML_text::operator=(VDXML_text&& other) noexcept {
    if (this != &other) {
        reset();
        block_ = std::move(other.block_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void VDXML_text::reset() {
    block_.reset();
    data_ = nullptr;
    size_ = capacity_ = 0;
}

void VDXML_text::grow(size_t needed) {
    // Working texts start small; after that the room doubles, so building a text is linear.
    size_t capacity = capacity_ < 64 ? 64 : capacity_;
    while (capacity < needed) {
        if (capacity > (static_cast<size_t>(-1) / sizeof(wchar_t)) / 4) throw std::bad_alloc();
        capacity *= 2;
    }
    reallocate(capacity);
}

void VDXML_text::reallocate(size_t capacity) {
    if (capacity >= static_cast<size_t>(-1) / sizeof(wchar_t) - 1) throw std::bad_alloc();
    vd::zeroing_block<wchar_t> fresh(capacity + 1);
    if (size_) std::memcpy(fresh.get(), data_, size_ * sizeof(wchar_t));
    fresh.get()[size_] = 0;
    block_ = std::move(fresh);  // the old block is zeroed as it goes
    data_ = block_.get();
    capacity_ = capacity;
}

VDXML_text VDXML_text::adopt(vd::zeroing_block<wchar_t>&& block, size_t offset, size_t count) {
    VDXML_text text;
    if (offset + count >= block.count()) throw std::bad_alloc();  // no room for the terminating zero
    wchar_t* start = block.get() + offset;
    vd::zero_scope head(block.get(), offset * sizeof(wchar_t));
    block.zero_from(offset + count);
    text.block_ = std::move(block);
    text.data_ = start;
    text.size_ = count;
    text.capacity_ = text.block_.count() - offset - 1;
    return text;
}

void VDXML_text::assign(const wchar_t* text, size_t count) {
    // The text may be this one's own (a value set from itself): it is read before anything is freed.
    if (data_ && count <= capacity_) {
        if (count) std::memmove(data_, text, count * sizeof(wchar_t));
        if (size_ > count) block_.zero_from(offset() + count);
        size_ = count;
        data_[size_] = 0;
        return;
    }
    if (!count) return;  // nothing held and nothing to hold
    // Exact size: stored names and values are not appended to later.
    vd::zeroing_block<wchar_t> fresh(count + 1);
    std::memcpy(fresh.get(), text, count * sizeof(wchar_t));
    fresh.get()[count] = 0;
    block_ = std::move(fresh);
    data_ = block_.get();
    size_ = capacity_ = count;
}

void VDXML_text::append(const wchar_t* text, size_t count) {
    if (!count) return;
    if (size_ + count > capacity_) {
        if (data_ && text >= data_ && text < data_ + size_) {  // a piece of this text itself
            const size_t offset = static_cast<size_t>(text - data_);
            grow(size_ + count);
            text = data_ + offset;
        } else {
            grow(size_ + count);
        }
    }
    std::memcpy(data_ + size_, text, count * sizeof(wchar_t));
    size_ += count;
    data_[size_] = 0;
}

void VDXML_text::append(const wchar_t* text) {
    if (text) append(text, wcslen(text));
}

void VDXML_text::truncate(size_t count) {
    if (count >= size_) return;
    block_.zero_from(offset() + count);
    size_ = count;
    data_[size_] = 0;
}

wchar_t* VDXML_text::detach() {
    if (!data_) {
        wchar_t* empty = new wchar_t[1];
        empty[0] = 0;
        return empty;
    }
    if (offset()) {  // an adopted text moves to the start of its block, as the caller frees it from there
        std::memmove(block_.get(), data_, (size_ + 1) * sizeof(wchar_t));
        block_.zero_from(size_ + 1);
    }
    wchar_t* out = block_.release();
    data_ = nullptr;
    size_ = capacity_ = 0;
    return out;
}

namespace vdxml {

namespace {

inline wchar_t fold(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

// The entity name between "&" and ";" decoded into `d` at `at`; unknown names give nothing.
void decode_one(const wchar_t* name, size_t count, wchar_t* d, size_t& at) {
    if (same_name(name, count, L"amp", 3)) {
        d[at++] = L'&';
    } else if (same_name(name, count, L"quot", 4)) {
        d[at++] = L'"';
    } else if (same_name(name, count, L"apos", 4)) {
        d[at++] = L'\'';
    } else if (same_name(name, count, L"lt", 2)) {
        d[at++] = L'<';
    } else if (same_name(name, count, L"gt", 2)) {
        d[at++] = L'>';
    } else if (count && name[0] == L'#') {
        // The code is read the way the C runtime reads a decimal integer: leading white space, a
        // sign, digits, and whatever follows ignored. "#x41" therefore reads as 0 and gives nothing.
        size_t i = 1;
        while (i < count && is_space(name[i])) ++i;
        bool negative = false;
        if (i < count && (name[i] == L'+' || name[i] == L'-')) negative = name[i++] == L'-';
        unsigned long code = 0;
        for (; i < count && name[i] >= L'0' && name[i] <= L'9'; ++i) {
            code = code * 10 + (name[i] - L'0');
            if (code > 0x10FFFF) break;  // no character; the rest cannot make it one
        }
        if (negative || code == 0 || code > 0x10FFFF) return;
        if (code < 0x10000) {
            d[at++] = static_cast<wchar_t>(code);
        } else {
            // A supplementary character takes two units; its reference is far longer, so the text
            // still only shrinks.
            code -= 0x10000;
            d[at++] = static_cast<wchar_t>(0xD800 + (code >> 10));
            d[at++] = static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
        }
    }
}

}  // namespace

bool same_name(const wchar_t* a, size_t a_count, const wchar_t* b, size_t b_count) {
    if (a_count != b_count) return false;
    for (size_t i = 0; i < a_count; ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

bool same_name(const wchar_t* a, const wchar_t* b) {
    if (!a) a = L"";
    if (!b) b = L"";
    for (; *a && *b; ++a, ++b)
        if (fold(*a) != fold(*b)) return false;
    return *a == *b;
}

void decode_entities(VDXML_text& text) {
    if (text.data()) text.truncate(decode_entities(text.data(), text.size()));
}

size_t decode_entities(wchar_t* s, size_t n) {
    if (find_first_of(s, s + n, L'&') == s + n) return n;
    // Where the last ";" stands: an "&" after it has no ";" to close it and stays as it is.
    size_t last_semi = n;
    for (size_t i = n; i-- > 0;)
        if (s[i] == L';') { last_semi = i; break; }
    size_t out = 0;
    size_t i = 0;
    while (i < n) {
        if (s[i] != L'&' || last_semi == n || i > last_semi) {
            s[out++] = s[i++];
            continue;
        }
        size_t semi = i + 1;
        while (s[semi] != L';') ++semi;  // found: last_semi is beyond i
        // decode_one writes at most as many units as the reference had, so `out` never passes `i`.
        decode_one(s + i + 1, semi - i - 1, s, out);
        i = semi + 1;
    }
    return out;
}

}  // namespace vdxml
