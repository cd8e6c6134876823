// Encrypted attachments: creation and extraction.
#include "hx_automation_impl.h"

STDMETHODIMP HX_automation_impl::create_attachment(LPCWSTR, LPCWSTR, const GUID*, BSTR*) noexcept { return E_NOTIMPL; }
STDMETHODIMP HX_automation_impl::extract_attachment(LPCWSTR, LPCWSTR, BSTR*) noexcept { return E_NOTIMPL; }
