#pragma once
// The growable wide text the XML model keeps its names and values in and builds its output with.
// Documents carry key material (the core service's replies), so every buffer is zeroed before it is
// released or replaced. Growth is geometric: a single value may hold hundreds of megabytes.
#include "vd_secret.h"

#include <cstddef>

class VDXML_text {
public:
    VDXML_text() = default;
    VDXML_text(const wchar_t* text, size_t count) { assign(text, count); }
    ~VDXML_text() { reset(); }
    VDXML_text(VDXML_text&& other) noexcept;
    VDXML_text& operator=(VDXML_text&& other) noexcept;
    VDXML_text(const VDXML_text&) = delete;
    VDXML_text& operator=(const VDXML_text&) = delete;
    // The `count` characters at `offset` of `block` as a text that owns the block, so that a value read
    // into a buffer stays where it is instead of being copied out. Everything of the block outside those
    // characters is zeroed now: it held the rest of the document.
    static VDXML_text adopt(vd::zeroing_block<wchar_t>&& block, size_t offset, size_t count);

    // Never null: the empty text when nothing is held.
    const wchar_t* c_str() const { return data_ ? data_ : L""; }
    wchar_t* data() { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void assign(const wchar_t* text, size_t count);
    void append(const wchar_t* text, size_t count);
    void append(const wchar_t* text);
    void append(wchar_t c) {
        if (size_ == capacity_) grow(size_ + 1);
        data_[size_++] = c;
        data_[size_] = 0;
    }
    // Room for exactly `count` characters (or more, when there is already) without a further allocation.
    void reserve(size_t count) {
        if (count > capacity_) reallocate(count);
    }
    // Makes the text `count` characters long for the caller to fill in through data().
    void set_size(size_t count) {
        if (count > capacity_ || !data_) grow(count);
        size_ = count;
        data_[size_] = 0;
    }
    // Cuts the text to `count` characters, zeroing what falls away.
    void truncate(size_t count);
    // Hands the buffer (new[]) to the caller, who releases it with VD_string::wipe_and_free; the text
    // is empty afterwards. Never null.
    wchar_t* detach();
    void reset();

private:
    void grow(size_t needed);
    void reallocate(size_t capacity);
    // Where data_ stands in the block: 0 but for an adopted text.
    size_t offset() const { return static_cast<size_t>(data_ - block_.get()); }

    vd::zeroing_block<wchar_t> block_;  // offset() + capacity_ + 1 units
    wchar_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

namespace vdxml {

// White space as the C runtime classifies it: space, tab, line feed, vertical tab, form feed, CR.
inline bool is_space(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

// Equality ignoring the case of A-Z (and only of A-Z). Null counts as the empty text.
bool same_name(const wchar_t* a, size_t a_count, const wchar_t* b, size_t b_count);
bool same_name(const wchar_t* a, const wchar_t* b);

// Decodes the entities of `text` in place (the text only shrinks).
void decode_entities(VDXML_text& text);
// The same on the `count` characters at `text`; returns how many remain.
size_t decode_entities(wchar_t* text, size_t count);

}  // namespace vdxml
