#include "hx_held_source.h"

namespace {

bool size_and_time(const VD_path& path, ULONGLONG& size, FILETIME& written) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.get_string(), GetFileExInfoStandard, &data)) return false;
    size = static_cast<ULONGLONG>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    written = data.ftLastWriteTime;
    return true;
}

}  // namespace

HX_held_source::HX_held_source(const VD_path& path)
    : file_(CreateFileW(path.get_string(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr)) {
    // Taken once held: no writer of the system can change the file between the open and this reading.
    if (file_ && !size_and_time(path, size_, written_)) {
        const DWORD error = GetLastError();
        file_.reset();
        SetLastError(error);
    }
}

bool HX_held_source::unchanged_at(const VD_path& moved_to) const {
    ULONGLONG size = 0;
    FILETIME written{};
    return file_ && size_and_time(moved_to, size, written) && size == size_ &&
           CompareFileTime(&written, &written_) == 0;
}
