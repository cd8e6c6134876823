#pragma once
// One data record of an archive: a folder, a chunk of a file (at most 64 KiB, carried as a zlib
// stream), or the DLP tags of a file (ea).
#include "hx_se_serialize.h"
#include "vd_string.h"

#include <cstdint>
#include <memory>

class HX_se_data : public HX_se_serialize {
public:
    // The most data bytes one record carries: a file chunk or a tag block.
    static constexpr uint32_t max_length = 65536;

    HX_se_data() = default;
    HX_se_data(const VD_string& name, uint32_t offset);
    ~HX_se_data() override;
    HX_se_data(const HX_se_data&) = delete;
    HX_se_data& operator=(const HX_se_data&) = delete;

    bool serialize(std::unique_ptr<uint8_t[]>& buffer, uint32_t& size) override;
    bool deserialize(const uint8_t* buffer, uint32_t size) override;

    virtual void set_name(const VD_string& name) { name_ = name; }
    virtual const VD_string& get_name() const { return name_; }
    // A folder is always the last (and only) record of its entry.
    virtual void set_dir(bool dir) { dir_ = dir; if (dir) last_ = true; }
    virtual bool get_dir() const { return dir_; }
    virtual void set_ea(bool ea) { ea_ = ea; }
    virtual bool get_ea() const { return ea_; }
    virtual void set_offset(uint32_t offset) { offset_ = offset; }
    virtual uint32_t get_offset() const { return offset_; }
    virtual void set_last(bool last) { last_ = last; }
    virtual bool get_last() const { return last_; }
    virtual void set_length(uint32_t length) { length_ = length; }
    virtual uint32_t get_length() const { return length_; }
    virtual void set_compressed_length(uint32_t length) { compressed_length_ = length; }
    virtual uint32_t get_compressed_length() const { return compressed_length_; }
    // Copies the bytes and sets the length; a null pointer releases the data.
    virtual void set_bytes(const uint8_t* bytes, uint32_t length);
    virtual const uint8_t* get_bytes() const { return data_.get(); }
    virtual VD_string to_string() const;
    virtual uint32_t get_attributes() const { return attributes_; }
    virtual void set_attributes(uint32_t attributes) { attributes_ = attributes; }

private:
    bool has_data() const { return data_ && length_ >= 1; }

    VD_string name_;
    bool dir_ = false;
    bool ea_ = false;
    uint32_t offset_ = 0;
    bool last_ = false;
    std::unique_ptr<uint8_t[]> data_;
    uint32_t data_size_ = 0;  // bytes held in data_, which length_ may not exceed when serialising
    uint32_t length_ = 0;
    uint32_t compressed_length_ = 0;
    uint32_t attributes_ = 0;
};
