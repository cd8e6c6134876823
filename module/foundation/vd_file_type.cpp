#include "vd_file_type.h"

#include "vd_handle.h"

namespace vd {

opened_kind kind_of(const wchar_t* path) {
    if (!path || !*path) return opened_kind::unopened;
    unique_file file(CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return opened_kind::unopened;
    return GetFileType(file.get()) == FILE_TYPE_DISK ? opened_kind::disk : opened_kind::device;
}

}  // namespace vd
