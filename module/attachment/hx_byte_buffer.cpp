/*
 * Manages one heap block through a pointer, a size and a capacity, and overwrites the used bytes
 * before a block is freed. Growth goes through reserve, which moves the content to a new block, so
 * pointers taken from data() earlier are then dangling.
 */
#include "hx_byte_buffer.h"

#include "vd_string.h"

#include <cstring>
#include <new>
#include <utility>

HX_byte_buffer::~HX_byte_buffer() { clear(); }

HX_byte_buffer::HX_byte_buffer(HX_byte_buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

HX_byte_buffer& HX_byte_buffer::operator=(HX_byte_buffer&& other) noexcept {
    if (this != &other) {
        clear();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void HX_byte_buffer::reserve(size_t capacity) {
    if (capacity <= capacity_) return;
    // Allocated before the old block is touched, so a bad_alloc leaves the buffer as it was.
    auto* fresh = new unsigned char[capacity];
    if (size_) std::memcpy(fresh, data_, size_);
    if (data_) {
        vd::wipe(data_, size_);
        delete[] data_;
    }
    data_ = fresh;
    capacity_ = capacity;
}

void HX_byte_buffer::grow(size_t needed) {
    // Doubling keeps appends linear; a fixed step would make large bodies quadratic.
    size_t next = capacity_ < 64 ? 64 : capacity_;
    // With capacity 100 and 250 bytes needed, next goes 100, 200, 400.
    while (next < needed) {
        // Another doubling would wrap around size_t, so the exact need is taken instead.
        if (next > (static_cast<size_t>(-1) >> 1)) {
            next = needed;
            break;
        }
        next *= 2;
    }
    reserve(next);
}

void HX_byte_buffer::resize(size_t size) {
    if (size > capacity_) grow(size);
    // On a shrink the dropped tail is wiped at once, since clear and reserve later wipe only the
    // first size_ bytes.
    if (size > size_) std::memset(data_ + size_, 0, size - size_);
    else if (size < size_) vd::wipe(data_ + size, size_ - size);
    size_ = size;
}

void HX_byte_buffer::resize_uninitialised(size_t size) {
    // Reserves the exact size instead of doubling, so repeated small steps through here would copy
    // each time.
    if (size > capacity_) reserve(size);
    else if (size < size_) vd::wipe(data_ + size, size_ - size);
    size_ = size;
}

void HX_byte_buffer::append(const unsigned char* bytes, size_t count) {
    if (!count) return;
    if (size_ + count > capacity_) grow(size_ + count);
    std::memcpy(data_ + size_, bytes, count);
    size_ += count;
}

void HX_byte_buffer::shrink_to_fit() {
    if (capacity_ == size_) return;
    if (!size_) {
        clear();
        return;
    }
    auto* fresh = new unsigned char[size_];
    std::memcpy(fresh, data_, size_);
    vd::wipe(data_, size_);
    delete[] data_;
    data_ = fresh;
    capacity_ = size_;
}

void HX_byte_buffer::clear() {
    if (data_) {
        vd::wipe(data_, size_);
        delete[] data_;
    }
    data_ = nullptr;
    size_ = capacity_ = 0;
}
