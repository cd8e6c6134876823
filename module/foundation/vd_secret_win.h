#pragma once
// System-allocated memory that carries a secret, zeroed before it goes back: a BSTR (a core-service
// reply with key material, a password), because the system keeps freed BSTRs in a cache for reuse,
// content and all; and a LocalAlloc block (what DPAPI hands back unprotected).
#include "vd_handle.h"
#include "vd_secret.h"

namespace vd {

// System memory released by `release`, whose size in bytes `size_of` tells: zeroed first.
template <typename Handle, auto size_of, auto release>
struct zeroed_system_memory_traits {
    using value_type = Handle;
    static value_type invalid() noexcept { return nullptr; }
    static void close(value_type h) noexcept {
        detail::secure_zero(h, static_cast<size_t>(size_of(h)));
        release(h);
    }
};
using unique_secret_bstr = unique_resource<zeroed_system_memory_traits<BSTR, &::SysStringByteLen, &::SysFreeString>>;
using unique_secret_hlocal = unique_resource<zeroed_system_memory_traits<HLOCAL, &::LocalSize, &::LocalFree>>;

}  // namespace vd
