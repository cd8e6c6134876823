#pragma once
// The enumerator of the formats a shell-verb data object offers. It owns its copy of the list, so it
// stays valid whatever happens to the data object that made it.
#include "vd_com.h"

#include <vector>

class HX_enum_format : public IEnumFORMATETC, public VD_com {
public:
    HX_enum_format(const FORMATETC* formats, ULONG count);
    ~HX_enum_format() override;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) noexcept override;
    STDMETHODIMP_(ULONG) AddRef() noexcept override { return VD_com::AddRef(); }
    STDMETHODIMP_(ULONG) Release() noexcept override { return VD_com::Release(); }

    STDMETHODIMP Next(ULONG count, FORMATETC* formats, ULONG* fetched) noexcept override;
    STDMETHODIMP Skip(ULONG count) noexcept override;
    STDMETHODIMP Reset() noexcept override;
    STDMETHODIMP Clone(IEnumFORMATETC** clone) noexcept override;

private:
    ULONG cursor_ = 0;
    ULONG count_ = 0;
    std::vector<FORMATETC> formats_;
};
