#include "stub_tags.h"

#include "hx_se_tags.h"

#include <cstring>

namespace stub {

dlp_tag_sink::dlp_tag_sink() : dlp_(std::make_unique<QOR_dlp>()) {}

dlp_tag_sink::~dlp_tag_sink() = default;

void dlp_tag_sink::set_tags(const std::wstring& path, const uint8_t* tags, uint32_t size) {
    QOR_dlp_tags block;
    if (size > QOR_dlp_tags::capacity()) size = QOR_dlp_tags::capacity();
    std::memcpy(block.buffer(), tags, size);
    block.set_size(size);
    // Without a tag service the file simply has no tags; extraction goes on either way.
    hx_se::set_tags(*dlp_, path.c_str(), block);
}

}  // namespace stub
