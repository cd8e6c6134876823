// Encrypted self-extracting executables.
#include "hx_automation_impl.h"

STDMETHODIMP HX_automation_impl::create_selfextractor(LPCWSTR, LPCWSTR, LPCWSTR, BSTR*) noexcept { return E_NOTIMPL; }
