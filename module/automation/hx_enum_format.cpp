/*
 * Walks a private copy of a format list with a single cursor that Next, Skip and Reset share and
 * that stays between 0 and count_. Clone is refused, so a caller who wants a second pass has to
 * call Reset. Nothing here locks the cursor.
 */
#include "hx_enum_format.h"

#include "vd_trace.h"

#include <algorithm>

HX_enum_format::HX_enum_format(const FORMATETC* formats, ULONG count)
    : count_(count), formats_(formats, formats + count) {
    VD_trace::enter(L"HX_enum_format::HX_enum_format");
}

HX_enum_format::~HX_enum_format() { VD_trace::enter(L"HX_enum_format::~HX_enum_format"); }

STDMETHODIMP HX_enum_format::QueryInterface(REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    VD_trace::interface_request(L"HX_enum_format::QueryInterface", 0, &riid);
    if (VD_com::QueryInterface(riid, ppv) == S_OK) return S_OK;
    if (IsEqualIID(riid, IID_IEnumFORMATETC)) {
        *ppv = static_cast<IEnumFORMATETC*>(this);
        VD_com::AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

STDMETHODIMP HX_enum_format::Next(ULONG count, FORMATETC* formats, ULONG* fetched) noexcept {
    VD_trace::enter(L"HX_enum_format::Next");
    // The comparison keeps the unsigned subtraction from wrapping round.
    const ULONG left = cursor_ < count_ ? count_ - cursor_ : 0;
    // With 3 formats and the cursor at 2, a request for 5 copies 1, moves the cursor to 3 and
    // returns S_FALSE. A request for 0 returns S_OK and needs no buffer.
    const ULONG n = std::min(count, left);
    if (n && !formats) return E_POINTER;
    // The formats carry no target device, so a plain copy is a complete copy.
    std::copy_n(formats_.data() + cursor_, n, formats);
    cursor_ += n;
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
}

STDMETHODIMP HX_enum_format::Skip(ULONG count) noexcept {
    VD_trace::enter(L"HX_enum_format::Skip");
    // The sum is made in 64 bits: from cursor 2, skipping 0xFFFFFFFF would wrap to 1 in 32 bits
    // and move backwards instead of stopping at the end.
    const unsigned long long wanted = static_cast<unsigned long long>(cursor_) + count;
    if (wanted <= count_) {
        cursor_ = static_cast<ULONG>(wanted);
        return S_OK;
    }
    cursor_ = count_;
    return S_FALSE;
}

STDMETHODIMP HX_enum_format::Reset() noexcept {
    VD_trace::enter(L"HX_enum_format::Reset");
    cursor_ = 0;
    return S_OK;
}

STDMETHODIMP HX_enum_format::Clone(IEnumFORMATETC** clone) noexcept {
    VD_trace::enter(L"HX_enum_format::Clone");
    // Cleared although the call fails, so the caller is not left with a stray pointer to release.
    if (clone) *clone = nullptr;
    return E_NOTIMPL;
}
