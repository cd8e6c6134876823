/*
 * Wraps the Win32 file calls so that callers get a plain success flag, with reads and writes
 * looping until the whole count has been moved.
 */
#include "hx_se_file_io.h"

namespace hx_se {

vd::unique_file open_for_reading(const wchar_t* path, bool share_write) {
    if (!path) return vd::unique_file();
    // Without share_write the open fails while another handle holds the file open for writing.
    const DWORD share = FILE_SHARE_READ | (share_write ? FILE_SHARE_WRITE : 0);
    return vd::unique_file(
        CreateFileW(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool read_exact(HANDLE file, void* buffer, uint32_t n, bool* call_failed) {
    if (call_failed) *call_failed = false;
    auto* p = static_cast<uint8_t*>(buffer);
    while (n > 0) {
        DWORD got = 0;
        if (!ReadFile(file, p, n, &got, nullptr)) {
            if (call_failed) *call_failed = true;
            return false;
        }
        // A successful call with zero bytes means the end of the file: the result is false but
        // call_failed stays false, which tells a short file from a failed read.
        if (got == 0) return false;
        p += got;
        n -= got;
    }
    return true;
}

bool write_all(HANDLE file, const void* buffer, uint32_t n) {
    auto* p = static_cast<const uint8_t*>(buffer);
    while (n > 0) {
        DWORD put = 0;
        // Zero bytes put counts as a failure, since n would not shrink and the loop could spin
        // forever.
        if (!WriteFile(file, p, n, &put, nullptr) || put == 0) return false;
        p += put;
        n -= put;
    }
    return true;
}

bool seek(HANDLE file, int64_t distance, DWORD method, uint64_t* position) {
    LARGE_INTEGER d, at;
    d.QuadPart = distance;
    if (!SetFilePointerEx(file, d, &at, method)) return false;
    if (position) *position = static_cast<uint64_t>(at.QuadPart);
    return true;
}

bool file_size(HANDLE file, uint64_t& size) {
    LARGE_INTEGER s;
    if (!GetFileSizeEx(file, &s)) return false;
    size = static_cast<uint64_t>(s.QuadPart);
    return true;
}

}  // namespace hx_se
