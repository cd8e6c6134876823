#include "ts_store.h"

#include "hx_driver_names.h"
#include "ts_store_index.h"
#include "ts_tag_block.h"
#include "vd_handle.h"

#include <cstring>

namespace ts {
namespace {

constexpr char record_magic[8] = {'Q', 'T', 'A', 'G', 'R', 'E', 'C', '2'};
// magic, volume serial, file id, creation time, name length in characters, tag size
constexpr size_t header_size = 48;
constexpr size_t max_name_chars = 32768;

void put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

uint64_t get64(const uint8_t* p) { return get32(p) | static_cast<uint64_t>(get32(p + 4)) << 32; }

HRESULT last_error() { return HRESULT_FROM_WIN32(GetLastError()); }

// The driver's views of a name (hx_driver_names.h) all name the same file: a name is kept and compared
// without them, so tags written through a view are the file's under its plain name.
std::wstring without_view_markers(std::wstring name) {
    while (!name.empty() && hx_driver_names::is_view_marker(name.back())) name.pop_back();
    return name;
}

HRESULT read_whole(const std::wstring& path, std::vector<uint8_t>& out) {
    vd::unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return last_error();
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return last_error();
    if (size.QuadPart > static_cast<LONGLONG>(header_size + max_name_chars * sizeof(wchar_t) + tag_block_capacity))
        return HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
    out.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    if (!out.empty() && (!ReadFile(file.get(), out.data(), static_cast<DWORD>(out.size()), &got, nullptr) ||
                         got != out.size()))
        return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    return S_OK;
}

// The full path of a name (empty when it has none).
std::wstring full_path(const std::wstring& file) {
    if (file.empty()) return {};
    DWORD n = GetFullPathNameW(file.c_str(), 0, nullptr, nullptr);
    if (n == 0) return {};
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(file.c_str(), n, full.data(), nullptr);
    full.resize(n);
    return full;
}

}  // namespace

std::wstring tag_store::default_folder() {
    wchar_t value[MAX_PATH] = {};
    DWORD size = sizeof(value) - sizeof(wchar_t), type = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvorn\\Ormaline", L"TagStore", RRF_RT_REG_SZ, &type, value,
                     &size) == ERROR_SUCCESS &&
        value[0])
        return value;
    wchar_t common[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common))) return {};
    return std::wstring(common) + L"\\Qorlex\\TagStore";
}

tag_store::located tag_store::locate(std::wstring full) const {
    located at;
    if (full.empty()) return at;
    const auto identity = file_identity::of(full);
    if (!identity || identity->folder || full.size() >= max_name_chars) return at;
    CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
    at.name = without_view_markers(std::move(full));
    at.identity = *identity;
    at.record = folder_ + L"\\" + identity->text() + L".qtag";
    return at;
}

std::wstring tag_store::record_of(const std::wstring& file) const { return locate(full_path(file)).record; }

bool tag_store::known_untagged(const std::wstring& full) const {
    if (full.empty() || full.size() >= max_name_chars) return false;
    const std::optional<uint64_t> volume = file_identity::known_volume(full);
    if (!volume || store_index::may_hold(folder_, *volume)) return false;
    // The answer a located file gets when its record is missing; anything else (no such file, a
    // folder) goes the whole way, which says so as it always has.
    const DWORD attributes = GetFileAttributesW(full.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

HRESULT tag_store::read(const std::wstring& file, std::vector<uint8_t>& tags) const {
    tags.clear();
    const std::wstring full = full_path(file);
    if (known_untagged(full)) return S_OK;
    const located at = locate(full);
    if (at.name.empty()) return S_FALSE;
    std::vector<uint8_t> record;
    const HRESULT hr = read_whole(at.record, record);
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) return S_OK;
    if (FAILED(hr)) return hr;
    const HRESULT damaged = HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
    if (record.size() < header_size || memcmp(record.data(), record_magic, sizeof(record_magic)) != 0) return damaged;
    file_identity kept;
    kept.volume = get64(record.data() + 8);
    memcpy(kept.id, record.data() + 16, sizeof(kept.id));
    kept.created = get64(record.data() + 32);
    const uint32_t chars = get32(record.data() + 40), size = get32(record.data() + 44);
    if (!kept.same_file(at.identity) || chars >= max_name_chars || size > tag_block_capacity ||
        record.size() != header_size + chars * sizeof(wchar_t) + size)
        return damaged;
    const std::wstring kept_name = without_view_markers(
        std::wstring(reinterpret_cast<const wchar_t*>(record.data() + header_size), chars));

    // The id alone is not enough: file systems give the id of a deleted file to a later one. The
    // tagged file kept its creation time (through renames) or its name (through writes, where the
    // creation time is not kept apart from the last write, as under Wine); a file with neither is
    // another file, and the record is a leftover of the deleted one.
    const bool same_time = kept.created == at.identity.created, same_name = kept_name == at.name;
    if (!same_time && !same_name) {
        DeleteFileW(at.record.c_str());
        return S_OK;
    }
    tags.assign(record.end() - size, record.end());
    // Remember the file as it is now, so that a rename after a write (or a write after a rename) still
    // finds it. Failing to do so changes nothing of the answer.
    if (!same_time || !same_name) put(at, tags.data(), tags.size());
    return S_OK;
}

HRESULT tag_store::write(const std::wstring& file, const uint8_t* tags, size_t size) const {
    const located at = locate(full_path(file));
    if (at.name.empty()) return S_FALSE;
    if (size == 0) {
        if (DeleteFileW(at.record.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ||
            GetLastError() == ERROR_PATH_NOT_FOUND)
            return S_OK;
        return last_error();
    }
    return put(at, tags, size);
}

HRESULT tag_store::put(const located& at, const uint8_t* tags, size_t size) const {
    if (folder_.empty()) return E_FAIL;
    const int rc = SHCreateDirectoryExW(nullptr, folder_.c_str(), nullptr);
    if (rc != ERROR_SUCCESS && rc != ERROR_ALREADY_EXISTS && rc != ERROR_FILE_EXISTS) return HRESULT_FROM_WIN32(rc);

    std::vector<uint8_t> record(record_magic, record_magic + sizeof(record_magic));
    put64(record, at.identity.volume);
    record.insert(record.end(), at.identity.id, at.identity.id + sizeof(at.identity.id));
    put64(record, at.identity.created);
    put32(record, static_cast<uint32_t>(at.name.size()));
    put32(record, static_cast<uint32_t>(size));
    const auto* name_bytes = reinterpret_cast<const uint8_t*>(at.name.data());
    record.insert(record.end(), name_bytes, name_bytes + at.name.size() * sizeof(wchar_t));
    record.insert(record.end(), tags, tags + size);

    wchar_t suffix[48];
    swprintf(suffix, 48, L".%lu.%lu.tmp", GetCurrentProcessId(), GetCurrentThreadId());
    const std::wstring temp = at.record + suffix;
    {
        vd::unique_file out(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                        nullptr));
        if (!out) return last_error();
        DWORD written = 0;
        if (!WriteFile(out.get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr) ||
            written != record.size() || !FlushFileBuffers(out.get())) {
            const HRESULT hr = last_error();
            out.reset();
            DeleteFileW(temp.c_str());
            return FAILED(hr) ? hr : E_FAIL;
        }
    }
    if (!MoveFileExW(temp.c_str(), at.record.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const HRESULT hr = last_error();
        DeleteFileW(temp.c_str());
        return hr;
    }
    return S_OK;
}

}  // namespace ts
