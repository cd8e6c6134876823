#pragma once
// Key material as the core store keeps it: protected by the system (DPAPI, machine scope, with the
// store's own entropy) and written as Base64 of the protected blob. The clear bytes exist only in
// memory, in a buffer that zeroes itself.
#include "vd_string.h"
#include "vd_win.h"

#include <cstddef>
#include <vector>

namespace core_secret {

// Clear key material; zeroed when it goes.
using clear_bytes = vd::secret_bytes;

// What a protected secret that cannot be read back answers: the blob is damaged, not Base64, or was
// protected on another machine or with other entropy. NTE_BAD_DATA.
constexpr HRESULT k_damaged = static_cast<HRESULT>(0x80090005L);

// The Base64 text of the protected form of `material`: S_OK, or the system's failure.
HRESULT protect(const BYTE* material, size_t size, VD_string& protected_text);

// The key material of a protected text: S_OK; k_damaged when it does not unprotect; E_OUTOFMEMORY.
HRESULT unprotect(const wchar_t* protected_text, clear_bytes& material);

// The material of a plain (earlier) secret, the Base64 text of the bytes: S_OK or k_damaged.
HRESULT decode_plain(const wchar_t* base64, clear_bytes& material);

}  // namespace core_secret
