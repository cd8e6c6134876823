/*
 * Turns a tag block's bytes into a list of records and back, and merges two such lists. What
 * serialise writes, parse reads back into the same records, and a list without records becomes
 * zero bytes rather than a bare magic.
 */
#include "ts_tag_block.h"

#include <algorithm>
#include <cstring>

namespace ts {
namespace {
constexpr char magic[4] = {'Q', 'T', 'B', '1'};
}

std::optional<tag_block> tag_block::parse(const uint8_t* bytes, size_t size) {
    tag_block block;
    if (size == 0) return block;
    if (!bytes || size > tag_block_capacity || size < sizeof(magic) || memcmp(bytes, magic, sizeof(magic)) != 0)
        return std::nullopt;
    size_t at = sizeof(magic);
    while (at < size) {
        if (size - at < 2) return std::nullopt;
        // Low byte first: the bytes 05 01 give 5 + 256 = 261.
        const size_t length = bytes[at] | static_cast<size_t>(bytes[at + 1]) << 8;
        at += 2;
        // Comparing with the bytes left keeps a bad length from moving the read past the end.
        if (length == 0 || length > size - at) return std::nullopt;
        block.records_.emplace_back(reinterpret_cast<const char*>(bytes + at), length);
        at += length;
    }
    return block;
}

void tag_block::unite(const tag_block& other) {
    for (const std::string& record : other.records_)
        if (std::find(records_.begin(), records_.end(), record) == records_.end()) records_.push_back(record);
}

// Must count exactly what serialise writes, because that sizes its buffer: one record "ab" takes 4
// + 2 + 2 = 8 bytes.
size_t tag_block::serialised_size() const {
    if (records_.empty()) return 0;
    size_t size = sizeof(magic);
    for (const std::string& record : records_) size += 2 + record.size();
    return size;
}

std::vector<uint8_t> tag_block::serialise() const {
    std::vector<uint8_t> out(serialised_size());
    if (out.empty()) return out;
    uint8_t* at = out.data();
    memcpy(at, magic, sizeof(magic));
    at += sizeof(magic);
    for (const std::string& record : records_) {
        *at++ = static_cast<uint8_t>(record.size() & 0xFF);
        *at++ = static_cast<uint8_t>(record.size() >> 8);
        memcpy(at, record.data(), record.size());
        at += record.size();
    }
    return out;
}

}  // namespace ts
