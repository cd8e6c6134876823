/*
 * Decides whether a file is an attachment through three overloads that hand over to one another:
 * the path form wraps the path in a shared reader, the reader form checks the extension and the
 * open result, and the handle form compares the first characters. A failure to open, seek or read
 * is traced and answered as false.
 */
#include "hx_attachment.h"

#include "hx_attachment_format.h"
#include "vd_handle.h"
#include "vd_path.h"
#include "vd_trace.h"

#include <cstring>

namespace {

constexpr wchar_t k_trace_name[] = L"HX_attachment::is_attachment";

bool is_dropped(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == 0xFEFF;
}

}  // namespace

bool HX_attachment::is_attachment(const wchar_t* path) {
    VD_shared_read file(path);
    return is_attachment(file);
}

bool HX_attachment::is_attachment(VD_shared_read& file) {
    const wchar_t* path = file.path();
    if (!path) return false;
    if (!VD_path(path).get_extension().equals_no_case(hx_attachment_format::k_extension)) return false;
    const HANDLE handle = file.get();
    if (handle == INVALID_HANDLE_VALUE) {
        VD_trace::message(k_trace_name, L"Unable to open file for reading: %08X\n", file.open_error());
        return false;
    }
    return is_attachment(handle);
}

bool HX_attachment::is_attachment(HANDLE file) {
    using namespace hx_attachment_format;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
        VD_trace::message(k_trace_name, L"Unable to move to start of file: %08X\n", GetLastError());
        return false;
    }
    // The part of the window not read stays zero characters, which never match the prefix.
    wchar_t window[k_detection_window] = {};
    DWORD got = 0;
    if (!ReadFile(file, window, sizeof window, &got, nullptr)) {
        VD_trace::message(k_trace_name, L"Error reading file: %08X\n", GetLastError());
        return false;
    }
    // Compacts in place; kept never passes i, so no character is overwritten before it is read.
    size_t kept = 0;
    for (size_t i = 0; i < k_detection_window; ++i)
        if (!is_dropped(window[i])) window[kept++] = window[i];
    // Unread zeros count as kept, so a ten-character file passes the length test and is refused by
    // the comparison.
    return kept >= k_detection_length &&
           std::memcmp(window, k_detection_prefix, k_detection_length * sizeof(wchar_t)) == 0;
}
