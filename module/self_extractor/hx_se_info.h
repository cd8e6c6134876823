#pragma once
// The info block at the end of an archive: the salt of the key derivation, the single-file flag, the
// encrypted password verifier and where the data records lie. It is stored in the clear.
#include "hx_se_cipher.h"
#include "hx_se_serialize.h"
#include "vd_string.h"

#include <cstdint>
#include <memory>
#include <vector>

class HX_se_info : public HX_se_serialize {
public:
    static constexpr uint32_t random_size = 32;
    // Largest info block a reader accepts: far above what any writer produces (84 bytes).
    static constexpr uint32_t max_serialized_size = 4096;

    HX_se_info() = default;
    ~HX_se_info() override = default;
    HX_se_info(const HX_se_info&) = delete;
    HX_se_info& operator=(const HX_se_info&) = delete;

    bool serialize(std::unique_ptr<uint8_t[]>& buffer, uint32_t& size) override;
    bool deserialize(const uint8_t* buffer, uint32_t size) override;

    virtual void reset();
    // 32 fresh random bytes from the core service; false (after telling the user) when there are none.
    virtual bool update_salt();
    virtual const uint8_t* get_salt(uint32_t* length) const;
    virtual uint32_t get_flags() const { return flags_; }
    virtual void set_flags(uint32_t flags) { flags_ = flags; }
    // A new cipher from the password and this archive's salt; null when it cannot be made.
    virtual std::unique_ptr<HX_se_cipher> create_cipher(const wchar_t* password, int mode) const;
    // A new verifier for the password: 28 random bytes and their CRC-32, encrypted.
    virtual bool update_checksum(const wchar_t* password);
    virtual bool verify_checksum(const wchar_t* password) const;
    virtual uint32_t get_data_start_file_offset() const { return data_start_; }
    virtual void set_data_start_file_offset(uint32_t offset) { data_start_ = offset; }
    virtual uint32_t get_data_end_file_offset() const { return data_end_; }
    virtual void set_data_end_file_offset(uint32_t offset) { data_end_ = offset; }
    virtual VD_string to_string() const;
    virtual uint32_t serialized_size() const;

    // The CRC-32 of the verifier (zlib's, IEEE 802.3).
    static uint32_t crc32_of(const uint8_t* bytes, uint32_t length);

private:
    std::vector<uint8_t> salt_;
    uint32_t flags_ = 0;
    std::vector<uint8_t> checksum_;
    uint32_t checksum_length_ = random_size;
    uint32_t data_start_ = 0;
    uint32_t data_end_ = 0;
};
