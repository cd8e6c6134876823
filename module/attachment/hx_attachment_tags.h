#pragma once
// Putting DLP tags on a file the attachment code wrote. A tag failure never fails an attachment, so
// this answers a status and never throws.
#include "vd_win.h"

#include "hx_byte_buffer.h"

#include <cstddef>

namespace hx_attachment_tags {

// 0 on success, 1 without a tag service, else the failure (E_INVALIDARG for a block larger than the
// service takes).
// The file's tags into `bytes` (emptied first); 0 on success (a file without tags gives no bytes), 1
// without a tag service, else the failure.
HRESULT get(const wchar_t* path, HX_byte_buffer& bytes) noexcept;

HRESULT set(const wchar_t* path, const unsigned char* bytes, size_t count) noexcept;

}  // namespace hx_attachment_tags
