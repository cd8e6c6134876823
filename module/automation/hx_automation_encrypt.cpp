// In-place encryption and decryption.
#include "hx_automation_impl.h"

STDMETHODIMP HX_automation_impl::encrypt_file(LPCWSTR, const GUID*) noexcept { return E_NOTIMPL; }
STDMETHODIMP HX_automation_impl::encrypt_file_with_wiping(LPCWSTR, const GUID*) noexcept { return E_NOTIMPL; }
STDMETHODIMP HX_automation_impl::decrypt_file(LPCWSTR) noexcept { return E_NOTIMPL; }
