#include "hx_attachment_output.h"

#include "hx_base64_stream.h"
#include "vd_string.h"

#include <cwchar>
#include <memory>

namespace {

// Bytes of the body encoded per write: a multiple of 3, so every slice but the last has no padding.
constexpr size_t k_slice_bytes = 3 * 128 * 1024;

bool write_all(HANDLE file, const void* data, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (bytes) {
        const DWORD part = bytes > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes);
        DWORD written = 0;
        if (!WriteFile(file, p, part, &written, nullptr) || written != part) return false;
        p += part;
        bytes -= part;
    }
    return true;
}

bool write_text(HANDLE file, const wchar_t* text, size_t count) {
    return write_all(file, text, count * sizeof(wchar_t));
}

bool write_body(HANDLE file, const unsigned char* body, size_t length) {
    std::unique_ptr<wchar_t[]> text(new wchar_t[hx_base64::encoded_length(k_slice_bytes)]);
    for (size_t at = 0; at < length; at += k_slice_bytes) {
        const size_t part = length - at < k_slice_bytes ? length - at : k_slice_bytes;
        hx_base64::encode(body + at, part, text.get());
        if (!write_text(file, text.get(), static_cast<size_t>(hx_base64::encoded_length(part)))) return false;
    }
    return true;
}

}  // namespace

namespace hx_attachment_output {

bool write(HANDLE file, const wchar_t* document, const wchar_t* token, const unsigned char* body,
           size_t body_length) {
    if (file == INVALID_HANDLE_VALUE || !file || !document || !token || !*token) return false;
    const wchar_t* at = wcsstr(document, token);
    const size_t token_length = wcslen(token);
    if (!at || wcsstr(at + token_length, token)) return false;
    const wchar_t* rest = at + token_length;
    return write_text(file, document, static_cast<size_t>(at - document)) && write_body(file, body, body_length) &&
           write_text(file, rest, wcslen(rest));
}

}  // namespace hx_attachment_output
