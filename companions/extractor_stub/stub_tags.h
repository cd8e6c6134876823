#pragma once
// Gives extracted files their DLP tags through the tag service, when one is installed.
#include "stub_extractor.h"

namespace stub {

class dlp_tag_sink : public tag_sink {
public:
    void set_tags(const std::wstring& path, const uint8_t* tags, uint32_t size) override;
};

}  // namespace stub
