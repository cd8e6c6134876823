#include "stub_tags.h"

namespace stub {

// The tag service is reached through the module's DLP wrapper once it is available to the stub.
void dlp_tag_sink::set_tags(const std::wstring&, const uint8_t*, uint32_t) {}

}  // namespace stub
