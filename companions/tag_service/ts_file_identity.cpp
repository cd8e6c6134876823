#include "ts_file_identity.h"

#include "ts_shared_map.h"
#include "vd_handle.h"

#include <cstring>
#include <cwctype>

namespace ts {

namespace {

// The volume part of a full path, folded to upper case: the drive ("Q:" and its backslash) or the
// share (server and share name) of the path, also behind the long-path prefix; empty for any other
// form, which is then always asked in full.
std::wstring root_of(const std::wstring& path) {
    std::wstring rest = path;
    std::wstring lead;
    if (rest.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        lead = L"\\\\";
        rest = rest.substr(8);
    } else if (rest.rfind(L"\\\\?\\", 0) == 0) {
        rest = rest.substr(4);
    } else if (rest.rfind(L"\\\\", 0) == 0) {
        lead = L"\\\\";
        rest = rest.substr(2);
    }
    std::wstring root;
    if (lead.empty()) {
        if (rest.size() < 3 || rest[1] != L':' || rest[2] != L'\\' || !iswalpha(rest[0])) return {};
        root = rest.substr(0, 3);
    } else {
        const size_t server_end = rest.find(L'\\');
        if (server_end == 0 || server_end == std::wstring::npos) return {};
        const size_t share_end = rest.find(L'\\', server_end + 1);
        if (share_end == std::wstring::npos || share_end == server_end + 1) return {};
        root = lead + rest.substr(0, share_end + 1);
    }
    CharUpperBuffW(root.data(), static_cast<DWORD>(root.size()));
    return root;
}

// What the service learnt of a volume from a file's full id information: its serial, and whether the
// file's 64-bit internal index is the whole of its id there (NTFS; not ReFS, whose ids are wider).
struct volume_facts {
    uint64_t serial = 0;
    bool index_is_id = false;
};

// The volume facts per root, for this process. Asking a file for its id information costs a volume
// query, a round trip to the mount manager under Wine; a scan over thousands of files on one volume
// asks it once. Known limit: a drive letter mapped to another volume while the process runs keeps the
// first volume's serial until the process ends.
using volume_cache = shared_map<volume_facts, 64>;

volume_cache& volumes() {
    static volume_cache cache;
    return cache;
}

bool internal_index(HANDLE file, uint64_t& index) {
    FILE_INTERNAL_INFORMATION internal{};
    IO_STATUS_BLOCK io{};
    if (NtQueryInformationFile(file, &io, &internal, sizeof internal, FileInternalInformation) < 0) return false;
    index = static_cast<uint64_t>(internal.IndexNumber.QuadPart);
    return true;
}

void set_index(uint8_t (&id)[16], uint64_t index) {
    memset(id, 0, sizeof id);
    for (int i = 0; i < 8; ++i) id[i] = static_cast<uint8_t>(index >> (8 * i));
}

}  // namespace

std::optional<file_identity> file_identity::of(const std::wstring& path) {
    vd::unique_file file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return std::nullopt;
    file_identity identity;
    // Attributes and creation time from the basic information, which needs no volume query.
    FILE_BASIC_INFO basic{};
    const bool have_basic = GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof(basic)) != 0;
    if (have_basic) {
        identity.folder = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        identity.created = static_cast<uint64_t>(basic.CreationTime.QuadPart);
    }
    // A volume seen before, whose ids are the internal index: that index and the serial learnt then.
    const std::wstring root = root_of(path);
    uint64_t index = 0;
    if (have_basic && !root.empty()) {
        const std::optional<volume_facts> known = volumes().find(root);
        if (known && known->index_is_id && internal_index(file.get(), index)) {
            identity.volume = known->serial;
            set_index(identity.id, index);
            return identity;
        }
    }
    // The 128-bit id where the system has it (ReFS ids do not fit 64 bits), which carries the serial.
    FILE_ID_INFO id_info{};
    if (GetFileInformationByHandleEx(file.get(), FileIdInfo, &id_info, sizeof(id_info))) {
        if (!have_basic) return std::nullopt;
        identity.volume = id_info.VolumeSerialNumber;
        static_assert(sizeof(id_info.FileId.Identifier) == sizeof(identity.id));
        memcpy(identity.id, id_info.FileId.Identifier, sizeof(identity.id));
        if (!root.empty() && internal_index(file.get(), index)) {
            uint8_t as_id[16];
            set_index(as_id, index);
            volumes().keep(root, {identity.volume, memcmp(as_id, identity.id, sizeof(as_id)) == 0});
        }
        return identity;
    }
    // Without the id: the whole handle information, 64-bit index.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
    identity.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    identity.created = static_cast<uint64_t>(info.ftCreationTime.dwHighDateTime) << 32 | info.ftCreationTime.dwLowDateTime;
    identity.volume = info.dwVolumeSerialNumber;
    set_index(identity.id, static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow);
    return identity;
}

std::optional<uint64_t> file_identity::known_volume(const std::wstring& path) {
    const std::wstring root = root_of(path);
    if (root.empty()) return std::nullopt;
    const std::optional<volume_facts> known = volumes().find(root);
    if (!known || !known->index_is_id) return std::nullopt;
    return known->serial;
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
