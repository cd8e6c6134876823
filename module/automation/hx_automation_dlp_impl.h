/*
 * Joins the HX_automation_dlp_ex_i interface and the VD_com base in one object. AddRef and Release
 * forward to VD_com, so references taken through the interface and through the base share its
 * count.
 */
#pragma once
// The object behind HxAutomationDlp: the data-loss-prevention side's two answers.
#include "hx_identifiers.h"
#include "vd_com.h"

class HX_automation_dlp_impl : public HX_automation_dlp_ex_i, public VD_com {
public:
    HX_automation_dlp_impl();
    ~HX_automation_dlp_impl() override;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) noexcept override;
    STDMETHODIMP_(ULONG) AddRef() noexcept override { return VD_com::AddRef(); }
    STDMETHODIMP_(ULONG) Release() noexcept override { return VD_com::Release(); }

    STDMETHODIMP get_special_key_guid(LPCWSTR key_name, GUID* key_id) noexcept override;
    STDMETHODIMP get_container_folder_name(BSTR* name) noexcept override;
};
