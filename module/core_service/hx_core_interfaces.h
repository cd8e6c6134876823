#pragma once
// The core service as its clients see it: two COM classes, one per mode, each with a dual interface whose
// only own method executes one request. The module's client and the core service itself include this.
#include "vd_win.h"

// User mode: the per-user core of the caller's logon session.
inline constexpr CLSID CLSID_HxCoreCom = {0xC66CD07A, 0x28F4, 0x4E86, {0xBB, 0xBF, 0xA8, 0x4D, 0xEE, 0xE4, 0xBD, 0x3D}};
inline constexpr IID IID_HX_core_disp_i = {0x899675C6, 0xDCF2, 0x46BC, {0x93, 0x3B, 0xD0, 0x0F, 0xAF, 0xE0, 0x91, 0xEF}};
// Service mode: the core's service class.
inline constexpr CLSID CLSID_HxCoreService = {0x3106EB92, 0x9B4B, 0x4D1C, {0x87, 0x31, 0xF4, 0x64, 0x03, 0xBC, 0xAA, 0xBF}};
inline constexpr IID IID_HX_core_service_disp_i = {0x34BC928E, 0x3497, 0x4439, {0xAE, 0x5A, 0x16, 0x69, 0x01, 0x14, 0xEE, 0x51}};

// The dispatch id and name under which execute is also reachable through IDispatch::Invoke.
inline constexpr DISPID hx_core_execute_dispid = 1;

// execute(request, result, status): request and result are scrambled texts (HX_scrambler), except the
// result of "get_random_number", which holds raw bytes. A failing HRESULT means no result; a negative
// status means the service refused the request.
struct HX_core_disp_i : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE execute(BSTR request, BSTR* result, LONG* status) = 0;
};

struct HX_core_service_disp_i : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE execute(BSTR request, BSTR* result, LONG* status) = 0;
};
