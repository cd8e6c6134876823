#pragma once
// Base of the archive's records. A record is written as one buffer and read back from exactly the
// bytes that hold it; reading checks every length it finds against those bytes.
#include <cstdint>
#include <memory>

class HX_se_serialize {
public:
    virtual ~HX_se_serialize() = default;
    // A new buffer with the record (at least `size` bytes); false when it cannot be built.
    virtual bool serialize(std::unique_ptr<uint8_t[]>& buffer, uint32_t& size) = 0;
    // Reads the record from buffer[0, size); false when those bytes do not hold exactly one record.
    virtual bool deserialize(const uint8_t* buffer, uint32_t size) = 0;
};
