/*
 * Turns a path or an open handle into an upper-case drive letter plus the encoded path inside that
 * drive. Both `locate` overloads first get a full path from the system, then share `split_drive`,
 * which strips the long prefix, checks the "X:" form and passes the rest to `encode`. The handle
 * overload has a second source, the object manager's name, for when the first call yields nothing.
 */
#include "dl_volume_path.h"

#include <vector>

namespace {

constexpr wchar_t long_prefix[] = L"\\\\?\\";

bool is_drive_letter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// With the four-character prefix gone, "\\?\UNC\srv\x" becomes "UNC\srv\x" and fails the colon
// test, so network names are turned away here. `out` is meaningful only on true, since the drive
// is set before `encode` can fail.
bool split_drive(std::wstring full, DL_location& out) {
    if (full.rfind(long_prefix, 0) == 0) full.erase(0, 4);
    if (full.size() < 2 || !is_drive_letter(full[0]) || full[1] != L':') return false;
    // "C:name" is relative to the drive's current folder and is turned down; a bare "C:" passes
    // and encodes as "/".
    if (full.size() > 2 && full[2] != L'\\' && full[2] != L'/') return false;
    out.drive = full[0] >= L'a' ? static_cast<wchar_t>(full[0] - L'a' + L'A') : full[0];
    return DL_volume_path::encode(full.substr(2), out.volume_path);
}

}  // namespace

bool DL_volume_path::encode(const std::wstring& rest, std::string& out) {
    std::wstring slashed = rest;
    for (auto& c : slashed)
        if (c == L'\\') c = L'/';
    if (slashed.empty() || slashed.front() != L'/') slashed.insert(slashed.begin(), L'/');
    // The flag makes an unpaired surrogate fail instead of becoming a replacement character, which
    // would name another file. The length is explicit, so no terminator is counted.
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, slashed.data(),
                                         static_cast<int>(slashed.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return false;
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, slashed.data(), static_cast<int>(slashed.size()),
                        utf8.data(), size, nullptr, nullptr);
    static const char digits[] = "0123456789ABCDEF";
    out.clear();
    // Bytes must be unsigned here, or those above 0x7F would give negative digit indexes. "\a b%"
    // comes out as "/a%20b%25", and the UTF-8 byte 0xC3 as "%C3".
    for (unsigned char c : utf8) {
        if (c <= 0x20 || c == '%' || c >= 0x7F) {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0xF]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return true;
}

bool DL_volume_path::locate(const wchar_t* path, DL_location& out) {
    if (!path || !*path) return false;
    const DWORD needed = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (needed == 0) return false;
    std::vector<wchar_t> full(needed + 1);
    const DWORD got = GetFullPathNameW(path, static_cast<DWORD>(full.size()), full.data(), nullptr);
    // The sizing call counts the terminator and this one does not: "C:\a" needs 5, the buffer has
    // 6, `got` is 4. A result that no longer fits, as after a change of current folder, is a
    // failure.
    if (got == 0 || got >= full.size()) return false;
    return split_drive(std::wstring(full.data(), got), out);
}

namespace {

// The file's name as the object manager knows it: "\??\X:\..." or "\Device\...\..." turned into a
// drive path. Some platforms let GetFinalPathNameByHandleW name a handle into a buffer of MAX_PATH
// only; the object's own name has no such limit.
bool object_dos_name(HANDLE file, std::wstring& out) {
    // A UNICODE_STRING keeps its length in 16 bits, so 64 KiB behind the structure holds the
    // longest name.
    std::vector<BYTE> buffer(sizeof(OBJECT_NAME_INFORMATION) + 65536);
    ULONG needed = 0;
    if (NtQueryObject(file, ObjectNameInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed) < 0)
        return false;
    const auto* info = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(buffer.data());
    const std::wstring name(info->Name.Buffer, info->Name.Length / sizeof(wchar_t));
    static const wchar_t dos_devices[] = L"\\??\\";
    if (name.rfind(dos_devices, 0) == 0) {
        out = name.substr(4);
        return true;
    }
    const DWORD drives = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(drives & (1u << i))) continue;
        const wchar_t drive[] = {static_cast<wchar_t>(L'A' + i), L':', 0};
        wchar_t target[1024];
        if (!QueryDosDeviceW(drive, target, 1024)) continue;
        const std::wstring device(target);
        // The backslash test keeps "\Device\HarddiskVolume1" from matching
        // "\Device\HarddiskVolume10\x".
        if (name.size() > device.size() && name.compare(0, device.size(), device) == 0 && name[device.size()] == L'\\') {
            out = drive + name.substr(device.size());
            return true;
        }
    }
    return false;
}

}  // namespace

HRESULT DL_volume_path::locate(HANDLE file, DL_location& out) {
    if (file == nullptr || file == INVALID_HANDLE_VALUE) return E_HANDLE;
    // Each call asks the system for the name and the volume's drive letter, which costs about as much as
    // opening the file: a buffer that fits most names makes one call enough.
    std::vector<wchar_t> name(MAX_PATH + 1);
    DWORD got = GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    DWORD error = got == 0 ? GetLastError() : ERROR_SUCCESS;
    if (got >= name.size()) {  // too small: `got` is the size needed, terminator included
        name.resize(got + 1);
        got = GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        error = got == 0 ? GetLastError() : got >= name.size() ? ERROR_INSUFFICIENT_BUFFER : ERROR_SUCCESS;
    }
    std::wstring full;
    if (got != 0 && got < name.size()) full.assign(name.data(), got);
    // `error` was saved before the fallback, whose own calls may change the last error. A zero is
    // replaced because HRESULT_FROM_WIN32(0) is S_OK.
    if (full.empty() && !object_dos_name(file, full)) return HRESULT_FROM_WIN32(error ? error : ERROR_INVALID_NAME);
    return split_drive(full, out) ? S_OK : S_FALSE;
}
