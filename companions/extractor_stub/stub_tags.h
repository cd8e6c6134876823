#pragma once
// Gives extracted files their DLP tags through the tag service, when one is installed.
#include "qor_dlp.h"
#include "stub_extractor.h"

#include <memory>

namespace stub {

class dlp_tag_sink : public tag_sink {
public:
    dlp_tag_sink();
    ~dlp_tag_sink() override;
    void set_tags(const std::wstring& path, const uint8_t* tags, uint32_t size) override;

private:
    std::unique_ptr<QOR_dlp> dlp_;
};

}  // namespace stub
