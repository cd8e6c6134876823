#include "ts_store.h"

#include "ts_tag_block.h"
#include "vd_handle.h"

#include <bcrypt.h>

#include <cstring>

namespace ts {
namespace {

constexpr char record_magic[8] = {'Q', 'T', 'A', 'G', 'R', 'E', 'C', '1'};
constexpr size_t header_size = 16;  // magic, path length in characters, tag size

struct bcrypt_alg_traits {
    using value_type = BCRYPT_ALG_HANDLE;
    static value_type invalid() noexcept { return nullptr; }
    static void close(value_type h) noexcept { ::BCryptCloseAlgorithmProvider(h, 0); }
};

// Hexadecimal SHA-256 of the key's UTF-16 bytes: a file name of fixed length for any path.
std::wstring hashed_name(const std::wstring& key) {
    vd::unique_resource<bcrypt_alg_traits> alg;
    uint8_t digest[32];
    if (BCryptOpenAlgorithmProvider(alg.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0 ||
        BCryptHash(alg.get(), nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(key.data())),
                   static_cast<ULONG>(key.size() * sizeof(wchar_t)), digest, sizeof(digest)) < 0)
        return {};
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring name;
    for (uint8_t b : digest) {
        name += digits[b >> 4];
        name += digits[b & 15];
    }
    return name + L".qtag";
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

HRESULT last_error() { return HRESULT_FROM_WIN32(GetLastError()); }

HRESULT read_whole(const std::wstring& path, std::vector<uint8_t>& out) {
    vd::unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return last_error();
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return last_error();
    if (size.QuadPart > static_cast<LONGLONG>(header_size + 2 * 32768 * sizeof(wchar_t) + tag_block_capacity))
        return HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
    out.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    if (!out.empty() && (!ReadFile(file.get(), out.data(), static_cast<DWORD>(out.size()), &got, nullptr) ||
                         got != out.size()))
        return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    return S_OK;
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

std::wstring tag_store::key_of(const std::wstring& file) {
    if (file.empty()) return {};
    DWORD n = GetFullPathNameW(file.c_str(), 0, nullptr, nullptr);
    if (n == 0) return {};
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(file.c_str(), n, full.data(), nullptr);
    full.resize(n);
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
    CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
    return full;
}

std::wstring tag_store::record_path(const std::wstring& key) const {
    const std::wstring name = hashed_name(key);
    return name.empty() ? std::wstring() : folder_ + L"\\" + name;
}

HRESULT tag_store::read(const std::wstring& file, std::vector<uint8_t>& tags) const {
    tags.clear();
    const std::wstring key = key_of(file);
    if (key.empty()) return S_FALSE;
    const std::wstring path = record_path(key);
    if (path.empty()) return E_FAIL;
    std::vector<uint8_t> record;
    const HRESULT hr = read_whole(path, record);
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) return S_OK;
    if (FAILED(hr)) return hr;
    const HRESULT damaged = HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
    if (record.size() < header_size || memcmp(record.data(), record_magic, sizeof(record_magic)) != 0) return damaged;
    const uint32_t chars = get32(record.data() + 8), size = get32(record.data() + 12);
    if (chars != key.size() || size > tag_block_capacity ||
        record.size() != header_size + chars * sizeof(wchar_t) + size ||
        memcmp(record.data() + header_size, key.data(), chars * sizeof(wchar_t)) != 0)
        return damaged;
    tags.assign(record.end() - size, record.end());
    return S_OK;
}

HRESULT tag_store::write(const std::wstring& file, const uint8_t* tags, size_t size) const {
    const std::wstring key = key_of(file);
    if (key.empty()) return S_FALSE;
    const std::wstring path = record_path(key);
    if (path.empty() || folder_.empty()) return E_FAIL;
    if (size == 0) {
        if (DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ||
            GetLastError() == ERROR_PATH_NOT_FOUND)
            return S_OK;
        return last_error();
    }
    const int rc = SHCreateDirectoryExW(nullptr, folder_.c_str(), nullptr);
    if (rc != ERROR_SUCCESS && rc != ERROR_ALREADY_EXISTS && rc != ERROR_FILE_EXISTS) return HRESULT_FROM_WIN32(rc);

    std::vector<uint8_t> record(record_magic, record_magic + sizeof(record_magic));
    put32(record, static_cast<uint32_t>(key.size()));
    put32(record, static_cast<uint32_t>(size));
    const auto* key_bytes = reinterpret_cast<const uint8_t*>(key.data());
    record.insert(record.end(), key_bytes, key_bytes + key.size() * sizeof(wchar_t));
    record.insert(record.end(), tags, tags + size);

    wchar_t suffix[48];
    swprintf(suffix, 48, L".%lu.%lu.tmp", GetCurrentProcessId(), GetCurrentThreadId());
    const std::wstring temp = path + suffix;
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
    if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const HRESULT hr = last_error();
        DeleteFileW(temp.c_str());
        return hr;
    }
    return S_OK;
}

}  // namespace ts
