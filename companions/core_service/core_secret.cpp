#include "core_secret.h"

#include "vd_handle.h"
#include "vd_secret_win.h"

#include <dpapi.h>

#include <new>

namespace {

// Bound into every protected secret of the store, so a blob protected for another purpose on the same
// machine does not read as key material here. It separates uses; it is no secret.
const char k_entropy[] = "Qorlex core store key material 1";
const wchar_t k_description[] = L"Qorlex key material";

DATA_BLOB entropy() {
    // The size leaves out the terminating zero. Text and length are part of what DPAPI checks, so
    // changing either makes existing protected secrets unreadable.
    return DATA_BLOB{static_cast<DWORD>(sizeof k_entropy - 1), reinterpret_cast<BYTE*>(const_cast<char*>(k_entropy))};
}

bool out_of_memory(DWORD error) { return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY; }

// Base64 text to bytes; false when the text is not Base64 (or empty).
bool decode(const wchar_t* text, core_secret::clear_bytes& out) {
    unsigned char* bytes = nullptr;
    size_t length = 0;
    if (!text || !*text || !VD_string(text).decode(&bytes, &length, VD_string::encoding_base64)) return false;
    try {
        out = core_secret::clear_bytes(bytes, length);
    } catch (...) {
        VD_string::free_bytes(bytes, length);
        throw;
    }
    VD_string::free_bytes(bytes, length);
    return true;
}

}  // namespace

namespace core_secret {

HRESULT protect(const BYTE* material, size_t size, VD_string& protected_text) {
    DATA_BLOB in{static_cast<DWORD>(size), const_cast<BYTE*>(material)};
    DATA_BLOB extra = entropy();
    DATA_BLOB out{};
    if (!CryptProtectData(&in, k_description, &extra, nullptr, nullptr,
                          CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        const DWORD error = GetLastError();
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    vd::unique_hlocal blob(out.pbData);
    protected_text = VD_string(out.pbData, out.cbData, VD_string::encoding_base64);
    return protected_text.is_empty() ? E_OUTOFMEMORY : S_OK;
}

HRESULT unprotect(const wchar_t* protected_text, clear_bytes& material) {
    material.clear();
    clear_bytes blob;
    if (!decode(protected_text, blob)) return k_damaged;
    DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
    DATA_BLOB extra = entropy();
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return out_of_memory(GetLastError()) ? E_OUTOFMEMORY : k_damaged;
    const vd::unique_secret_hlocal clear(out.pbData);  // zeroed before it goes back
    try {
        material = clear_bytes(out.pbData, out.cbData);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return material.size() ? S_OK : k_damaged;
}

HRESULT decode_plain(const wchar_t* base64, clear_bytes& material) {
    material.clear();
    return decode(base64, material) ? S_OK : k_damaged;
}

}  // namespace core_secret
