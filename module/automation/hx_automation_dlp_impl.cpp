#include "hx_automation_dlp_impl.h"

#include "vd_trace.h"

HX_automation_dlp_impl::HX_automation_dlp_impl() { VD_trace::enter(L"HX_automation_dlp_impl::HX_automation_dlp_impl"); }

HX_automation_dlp_impl::~HX_automation_dlp_impl() {
    VD_trace::enter(L"HX_automation_dlp_impl::~HX_automation_dlp_impl");
}

STDMETHODIMP HX_automation_dlp_impl::QueryInterface(REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    VD_trace::interface_request(L"HX_automation_dlp_impl::QueryInterface", 0, &riid);
    if (VD_com::QueryInterface(riid, ppv) == S_OK) return S_OK;
    if (IsEqualIID(riid, IID_HX_automation_dlp_i) || IsEqualIID(riid, IID_HX_automation_dlp_ex_i)) {
        *ppv = static_cast<HX_automation_dlp_ex_i*>(this);
        VD_com::AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

STDMETHODIMP HX_automation_dlp_impl::get_special_key_guid(LPCWSTR, GUID*) noexcept { return E_NOTIMPL; }
STDMETHODIMP HX_automation_dlp_impl::get_container_folder_name(BSTR*) noexcept { return E_NOTIMPL; }
