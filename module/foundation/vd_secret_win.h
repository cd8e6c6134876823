#pragma once
// System-allocated memory that carries a secret, zeroed before it goes back: a BSTR (a core-service
// reply with key material, a password), because the system keeps freed BSTRs in a cache for reuse,
// content and all; and a LocalAlloc block (what DPAPI hands back unprotected).
#include "vd_handle.h"
#include "vd_secret.h"

namespace vd {

struct secret_bstr_traits {
    using value_type = BSTR;
    static value_type invalid() noexcept { return nullptr; }
    static void close(value_type h) noexcept {
        detail::secure_zero(h, ::SysStringByteLen(h));
        ::SysFreeString(h);
    }
};
using unique_secret_bstr = unique_resource<secret_bstr_traits>;

struct secret_hlocal_traits {
    using value_type = HLOCAL;
    static value_type invalid() noexcept { return nullptr; }
    static void close(value_type h) noexcept {
        detail::secure_zero(h, ::LocalSize(h));
        ::LocalFree(h);
    }
};
using unique_secret_hlocal = unique_resource<secret_hlocal_traits>;

}  // namespace vd
