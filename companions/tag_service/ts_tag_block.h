#pragma once
// The tag block the service keeps for a file (layout in README.md): the magic "QTB1", then records of a
// 16-bit little-endian length (1 to 65535) and that many bytes. An empty block (size 0) means no tags.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ts {

constexpr size_t tag_block_capacity = 65536;

class tag_block {
public:
    // The records of a block, or nothing when the bytes are not a well-formed block (a bad magic, a
    // zero-length record, a record that runs past the end, more than the capacity).
    static std::optional<tag_block> parse(const uint8_t* bytes, size_t size);

    const std::vector<std::string>& records() const { return records_; }
    // Adds each record of other that this block lacks, keeping this block's order first.
    void unite(const tag_block& other);
    // The block's bytes; empty when there are no records.
    std::vector<uint8_t> serialise() const;
    size_t serialised_size() const;

private:
    std::vector<std::string> records_;
};

}  // namespace ts
