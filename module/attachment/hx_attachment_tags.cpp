/*
 * Moves a file's DLP tags between the tag service and plain bytes. Each call builds its own
 * service and tag objects, and whatever they throw becomes E_FAIL.
 */
#include "hx_attachment_tags.h"

#include "qor_dlp.h"

#include <cstring>

namespace hx_attachment_tags {

HRESULT get(const wchar_t* path, HX_byte_buffer& bytes) noexcept {
    bytes.clear();
    try {
        QOR_dlp dlp;
        QOR_dlp_tags tags;
        const HRESULT status = dlp.get_file_tags(path, tags);
        // Any other status leaves the buffer empty, as it was cleared on entry.
        if (status == 0) bytes.append(tags.buffer(), tags.size());
        return status;
    } catch (...) {
        bytes.clear();
        return E_FAIL;
    }
}

HRESULT set(const wchar_t* path, const unsigned char* bytes, size_t count) noexcept {
    // Must precede the memcpy, which has no bound of its own; a count equal to the capacity still
    // passes.
    if (count > QOR_dlp_tags::capacity()) return E_INVALIDARG;
    try {
        QOR_dlp dlp;
        QOR_dlp_tags tags;
        std::memcpy(tags.buffer(), bytes, count);
        tags.set_size(static_cast<uint32_t>(count));
        return dlp.set_file_tags(path, tags);
    } catch (...) {
        // The service raised its failure, or memory ran out.
        return E_FAIL;
    }
}

}  // namespace hx_attachment_tags
