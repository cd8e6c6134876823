// Encryption-state queries and the removable-device decision.
#include "hx_automation_impl.h"
#include "hx_device_decision.h"
#include "vd_com_boundary.h"

STDMETHODIMP HX_automation_impl::is_device_protected_by_encryption(LPCWSTR device_id) noexcept {
    return vd::com_boundary(L"HX_automation_impl::is_device_protected_by_encryption",
                            [&] { return HX_device_decision::is_device_protected(device_id); });
}
STDMETHODIMP HX_automation_impl::is_file_encrypted(LPCWSTR, DWORD*, GUID*) noexcept { return E_NOTIMPL; }
STDMETHODIMP HX_automation_impl::is_key_marker_file(LPCWSTR) noexcept { return E_NOTIMPL; }
STDMETHODIMP HX_automation_impl::is_file_encrypted_by_handle(HANDLE, DWORD*, GUID*) noexcept { return E_NOTIMPL; }
STDMETHODIMP HX_automation_impl::is_handle_encrypted(HANDLE) noexcept { return E_NOTIMPL; }
STDMETHODIMP HX_automation_impl::is_encrypted_by_driver(LPCWSTR) noexcept { return E_NOTIMPL; }
STDMETHODIMP HX_automation_impl::get_removable_container_status(LPCWSTR, LPCWSTR, DWORD*) noexcept { return E_NOTIMPL; }
STDMETHODIMP HX_automation_impl::is_path_in_rm_container(LPCWSTR, DWORD*) noexcept { return E_NOTIMPL; }
STDMETHODIMP HX_automation_impl::is_path_encrypted(LPCWSTR, DWORD*, GUID*) noexcept { return E_NOTIMPL; }
