/*
 * Moves fields between memory and a cursor; the reader checks what is left before it advances, and
 * its results point into the caller's buffer, which must outlive them.
 */
#include "hx_se_bytes.h"

#include <cstring>

namespace hx_se {

void byte_writer::bytes(const void* data, size_t n) {
    if (n) std::memcpy(p_, data, n);
    p_ += n;
}

bool byte_reader::u32(uint32_t& v) {
    if (remaining() < 4) return false;
    v = get_be32(p_);
    p_ += 4;
    return true;
}

bool byte_reader::take(size_t n, const uint8_t*& out) {
    if (remaining() < n) return false;
    out = p_;
    p_ += n;
    return true;
}

bool byte_reader::utf16z(const uint8_t*& text, size_t& units) {
    // Bytes 41 00 00 00 give units 1 and advance the cursor by 4; a single odd byte at the end is
    // not examined.
    for (const uint8_t* q = p_; end_ - q >= 2; q += 2) {
        if (q[0] == 0 && q[1] == 0) {
            text = p_;
            units = static_cast<size_t>(q - p_) / 2;
            p_ = q + 2;
            return true;
        }
    }
    return false;
}

}  // namespace hx_se
