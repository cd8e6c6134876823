#pragma once
// The object behind HxAutomation: every query and action a caller can reach. It keeps no state between
// calls; each method builds what it needs and releases it before returning.
#include "hx_identifiers.h"
#include "vd_com.h"
#include "vd_shared_read.h"

class HX_automation_impl : public HX_automation_ex5_i, public VD_com {
public:
    HX_automation_impl();
    ~HX_automation_impl() override;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) noexcept override;
    STDMETHODIMP_(ULONG) AddRef() noexcept override { return VD_com::AddRef(); }
    STDMETHODIMP_(ULONG) Release() noexcept override { return VD_com::Release(); }

    STDMETHODIMP is_device_protected_by_encryption(LPCWSTR device_id) noexcept override;
    STDMETHODIMP is_file_encrypted(LPCWSTR path, DWORD* state, GUID* key_id) noexcept override;
    STDMETHODIMP create_attachment(LPCWSTR source, LPCWSTR destination_folder, const GUID* key_id,
                                   BSTR* file_name) noexcept override;
    STDMETHODIMP create_selfextractor(LPCWSTR source, LPCWSTR destination_folder, LPCWSTR password,
                                      BSTR* file_name) noexcept override;
    STDMETHODIMP encrypt_file(LPCWSTR path, const GUID* key_id) noexcept override;
    STDMETHODIMP decrypt_file(LPCWSTR path) noexcept override;
    STDMETHODIMP is_key_marker_file(LPCWSTR path) noexcept override;
    STDMETHODIMP encrypt_file_with_wiping(LPCWSTR path, const GUID* key_id) noexcept override;
    STDMETHODIMP is_file_encrypted_by_handle(HANDLE file, DWORD* state, GUID* key_id) noexcept override;
    STDMETHODIMP is_handle_encrypted(HANDLE file) noexcept override;
    STDMETHODIMP is_encrypted_by_driver(LPCWSTR path) noexcept override;
    STDMETHODIMP extract_attachment(LPCWSTR attachment, LPCWSTR output_folder, BSTR* written_path) noexcept override;
    STDMETHODIMP get_removable_container_status(LPCWSTR root, LPCWSTR device_id, DWORD* status) noexcept override;
    STDMETHODIMP is_path_in_rm_container(LPCWSTR path, DWORD* state) noexcept override;
    STDMETHODIMP is_path_encrypted(LPCWSTR path, DWORD* state, GUID* key_id) noexcept override;

    // Whether a file is a key store, recognised by its header (not read further).
    static bool is_keystore(const wchar_t* path);
    // The same test on a file that other tests of the same call may read too.
    static bool is_keystore(VD_shared_read& file);
    static bool is_keystore(HANDLE file);
};
