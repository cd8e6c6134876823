#pragma once
// An owned byte buffer for attachment bodies and key blocks: zeroed before its memory is released, grown
// geometrically so that appending is linear in the total, never initialised beyond what is written.
#include <cstddef>
#include <cstdint>

class HX_byte_buffer {
public:
    HX_byte_buffer() = default;
    ~HX_byte_buffer();
    HX_byte_buffer(HX_byte_buffer&& other) noexcept;
    HX_byte_buffer& operator=(HX_byte_buffer&& other) noexcept;
    HX_byte_buffer(const HX_byte_buffer&) = delete;
    HX_byte_buffer& operator=(const HX_byte_buffer&) = delete;

    unsigned char* data() { return data_; }
    const unsigned char* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }

    // Makes room for at least `capacity` bytes without changing the content (throws std::bad_alloc).
    void reserve(size_t capacity);
    // Changes the size; new bytes are zero.
    void resize(size_t size);
    // Changes the size without touching the bytes it adds (the caller writes them).
    void resize_uninitialised(size_t size);
    // Shrinks to `size` when the bytes behind it were never written: nothing to zero, no page touched.
    void drop_unwritten_tail(size_t size) {
        if (size < size_) size_ = size;
    }
    void append(const unsigned char* bytes, size_t count);
    void push_back(unsigned char value) {
        if (size_ == capacity_) grow(size_ + 1);
        data_[size_++] = value;
    }
    // Gives back capacity beyond the size (one copy when there is any to give back).
    void shrink_to_fit();
    // Zeroes and frees the content.
    void clear();

private:
    void grow(size_t needed);

    unsigned char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};
