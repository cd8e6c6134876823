#pragma once
// Byte helpers of the archive format: big-endian 32-bit fields, and a cursor over a buffer that refuses
// every read the buffer cannot satisfy. Archives come from whoever sent them, so every length read from
// one goes through the cursor before anything is copied or allocated.
#include <cstddef>
#include <cstdint>

namespace hx_se {

inline void put_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline uint32_t get_be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Writes fields one after the other into a buffer whose size the caller computed beforehand.
class byte_writer {
public:
    explicit byte_writer(uint8_t* p) : p_(p) {}
    void u32(uint32_t v) { put_be32(p_, v); p_ += 4; }
    void flag(bool v) { u32(v ? 1 : 0); }
    void bytes(const void* data, size_t n);
    uint8_t* position() const { return p_; }
private:
    uint8_t* p_;
};

// Reads fields from [p, p + size). A failed read leaves the cursor where it was and answers false.
class byte_reader {
public:
    byte_reader(const uint8_t* p, size_t size) : p_(p), end_(p + size) {}
    size_t remaining() const { return static_cast<size_t>(end_ - p_); }
    bool u32(uint32_t& v);
    // n bytes in place (no copy); false when fewer remain.
    bool take(size_t n, const uint8_t*& out);
    // A UTF-16LE text up to and including its zero unit; *units excludes the terminator.
    bool utf16z(const uint8_t*& text, size_t& units);
private:
    const uint8_t* p_;
    const uint8_t* end_;
};

}  // namespace hx_se
