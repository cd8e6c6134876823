#include "hx_encryption_impl.h"

#include "vd_trace.h"

DWORD HX_encryption_impl::encrypt_file_worker(const VD_path&, const HX_key_id&, HX_encryption_progress*, DWORD,
                                              DWORD* encrypted) {
    static const wchar_t name[] = L"HX_encryption_impl::encrypt_file_worker";
    if (encrypted) *encrypted = 0;
    if (!get_driver()) VD_trace::message(name, L"Unable to load driver communication library!\n");
    return 2;
}

DWORD HX_encryption_impl::decrypt_file_worker(const VD_path&, HX_encryption_progress*, DWORD* decrypted) {
    static const wchar_t name[] = L"HX_encryption_impl::decrypt_file_worker";
    if (decrypted) *decrypted = 0;
    if (!get_driver()) VD_trace::message(name, L"Unable to load driver communication library!\n");
    return 2;
}
