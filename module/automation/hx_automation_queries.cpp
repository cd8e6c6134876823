// Encryption-state queries and the removable-device decision.
#include "hx_automation_impl.h"

STDMETHODIMP HX_automation_impl::is_device_protected_by_encryption(LPCWSTR) noexcept { return E_NOTIMPL; }
STDMETHODIMP HX_automation_impl::is_file_encrypted(LPCWSTR, DWORD*, GUID*) noexcept { return E_NOTIMPL; }
STDMETHODIMP HX_automation_impl::is_key_marker_file(LPCWSTR) noexcept { return E_NOTIMPL; }
STDMETHODIMP HX_automation_impl::is_file_encrypted_by_handle(HANDLE, DWORD*, GUID*) noexcept { return E_NOTIMPL; }
STDMETHODIMP HX_automation_impl::is_handle_encrypted(HANDLE) noexcept { return E_NOTIMPL; }
STDMETHODIMP HX_automation_impl::is_encrypted_by_driver(LPCWSTR) noexcept { return E_NOTIMPL; }
STDMETHODIMP HX_automation_impl::get_removable_container_status(LPCWSTR, LPCWSTR, DWORD*) noexcept { return E_NOTIMPL; }
STDMETHODIMP HX_automation_impl::is_path_in_rm_container(LPCWSTR, DWORD*) noexcept { return E_NOTIMPL; }
STDMETHODIMP HX_automation_impl::is_path_encrypted(LPCWSTR, DWORD*, GUID*) noexcept { return E_NOTIMPL; }
