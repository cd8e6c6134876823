#include "ts_file_identity.h"

#include "vd_handle.h"

#include <cstring>

namespace ts {

std::optional<file_identity> file_identity::of(const std::wstring& path) {
    vd::unique_file file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return std::nullopt;
    file_identity identity;
    // The 128-bit id where the system has it (ReFS ids do not fit 64 bits), with attributes and creation
    // time from the basic information: each volume query costs a round trip to the mount manager under
    // Wine, so the volume is asked once. Without the id: the whole handle information, 64-bit index.
    FILE_ID_INFO id_info{};
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(file.get(), FileIdInfo, &id_info, sizeof(id_info))) {
        if (!GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof(basic))) return std::nullopt;
        identity.folder = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        identity.created = static_cast<uint64_t>(basic.CreationTime.QuadPart);
        identity.volume = id_info.VolumeSerialNumber;
        static_assert(sizeof(id_info.FileId.Identifier) == sizeof(identity.id));
        memcpy(identity.id, id_info.FileId.Identifier, sizeof(identity.id));
        return identity;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
    identity.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    identity.created = static_cast<uint64_t>(info.ftCreationTime.dwHighDateTime) << 32 | info.ftCreationTime.dwLowDateTime;
    identity.volume = info.dwVolumeSerialNumber;
    const uint64_t index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    for (int i = 0; i < 8; ++i) identity.id[i] = static_cast<uint8_t>(index >> (8 * i));
    return identity;
}

bool file_identity::same_file(const file_identity& other) const {
    return volume == other.volume && memcmp(id, other.id, sizeof(id)) == 0;
}

std::wstring file_identity::text() const {
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring out;
    for (int shift = 60; shift >= 0; shift -= 4) out += digits[(volume >> shift) & 15];
    out += L'-';
    for (int i = 15; i >= 0; --i) {
        out += digits[id[i] >> 4];
        out += digits[id[i] & 15];
    }
    return out;
}

}  // namespace ts
