/*
 * Writes and deletes the machine-wide registry keys through which COM finds an in-process class.
 * install looks up the module's path, then sets the values one after another, stopping at the
 * first error and calling uninstall to clear a half-written key. Both entry points are noexcept,
 * so an exception from the string or vector work is turned into E_OUTOFMEMORY.
 */
#include "inproc_registration.h"

#include "vd_guid.h"
#include "vd_handle.h"

#include <string>
#include <vector>

namespace {

std::wstring class_key(REFCLSID clsid) {
    return std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + VD_guid(clsid).get_string();
}

LONG set_value(const std::wstring& path, const wchar_t* name, const std::wstring& data) {
    vd::unique_hkey key;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                              nullptr, key.put(), nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    // REG_SZ data is sized in bytes with its terminating null: "Both" takes (4 + 1) * 2 = 10.
    return RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

namespace inproc_registration {

HRESULT install(HMODULE module, REFCLSID clsid, const wchar_t* name) noexcept {
    try {
        std::vector<wchar_t> path(MAX_PATH);
        for (;;) {
            const DWORD got = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
            if (got == 0) return HRESULT_FROM_WIN32(GetLastError());
            // A result equal to the buffer size means the path was cut: 260 out of 260 doubles the
            // buffer to 520 and asks again.
            if (got < path.size()) break;
            path.resize(path.size() * 2);
        }
        const std::wstring key = class_key(clsid);
        LONG rc = set_value(key, nullptr, name);
        if (rc == ERROR_SUCCESS) rc = set_value(key + L"\\InprocServer32", nullptr, path.data());
        if (rc == ERROR_SUCCESS) rc = set_value(key + L"\\InprocServer32", L"ThreadingModel", L"Both");
        if (rc != ERROR_SUCCESS) {
            uninstall(clsid);
            return HRESULT_FROM_WIN32(rc);
        }
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT uninstall(REFCLSID clsid) noexcept {
    try {
        const LONG rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, class_key(clsid).c_str());
        // A key that is already gone counts as removed, so uninstall can be repeated.
        return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace inproc_registration
