#pragma once
// One file's data-loss-prevention tags as the tag service hands them out: an opaque block in a buffer
// of the service's capacity, and how many of its bytes are in use.
#include "qor_dlp_service.h"

#include <cstdint>
#include <memory>

class QOR_dlp_tags {
public:
    QOR_dlp_tags();
    virtual ~QOR_dlp_tags();
    QOR_dlp_tags(const QOR_dlp_tags&) = delete;
    QOR_dlp_tags& operator=(const QOR_dlp_tags&) = delete;

    uint8_t* buffer() { return buffer_.get(); }
    const uint8_t* buffer() const { return buffer_.get(); }
    static constexpr uint32_t capacity() { return QOR_dlp_tag_capacity; }
    uint32_t size() const { return size_; }
    uint32_t* size_ptr() { return &size_; }
    void set_size(uint32_t size) { size_ = size > capacity() ? capacity() : size; }

private:
    std::unique_ptr<uint8_t[]> buffer_;
    uint32_t size_ = 0;
};
