/*
 * Forwards static calls to an HX_encryption_impl built on the stack for that call. No state passes
 * from one call to the next, so two queries about one file create the driver interface twice and
 * can see the file in different states. The two worker calls also tell the progress sink which
 * file is coming and bracket the work with 0 and 100 percent before they turn the status into a
 * DWORD.
 */
#include "hx_encryption.h"

#include "hx_encryption_impl.h"

bool HX_encryption::decrypt_buffer(const HX_key_id& key, void* buffer, DWORD length) {
    HX_encryption_impl service;
    return service.decrypt_buffer(key, buffer, length);
}

bool HX_encryption::encrypt_buffer(const HX_key_id& key, void* buffer, DWORD length) {
    HX_encryption_impl service;
    return service.encrypt_buffer(key, buffer, length);
}

// An empty key stands for an unencrypted file as well as for a failed query; only the trace tells
// them apart.
HX_key_id HX_encryption::get_file_key(const VD_path& path) {
    HX_encryption_impl service;
    return service.get_file_key(path);
}

HX_key_id HX_encryption::get_file_key(HANDLE file) {
    HX_encryption_impl service;
    return service.get_file_key(file);
}

bool HX_encryption::is_file_encrypted(const VD_path& path) {
    HX_encryption_impl service;
    return service.is_file_encrypted(path);
}

bool HX_encryption::is_file_encrypted(HANDLE file) {
    HX_encryption_impl service;
    return service.is_file_encrypted(file);
}

DWORD HX_encryption::is_folder_controlled(const VD_path& path, HX_key_id* key) {
    HX_encryption_impl service;
    return service.is_folder_controlled(path, key);
}

bool HX_encryption::is_rm_protected(const VD_path& path, bool* under_container) {
    HX_encryption_impl service;
    return service.is_rm_protected(path, under_container);
}

bool HX_encryption::is_rm_protected(HANDLE file) {
    HX_encryption_impl service;
    return service.is_rm_protected(file);
}

DWORD HX_encryption::decrypt_file(const VD_path& path, HX_encryption_progress* progress, DWORD* decrypted) {
    HX_encryption_impl service;
    if (progress) {
        progress->set_file(path.get_string());
        // The sink's answer is ignored here, so a cancel takes effect only at the reports made
        // during the work.
        progress->report(0);
    }
    const DWORD status = to_dword(service.decrypt_file(path, progress, decrypted));
    if (progress) progress->report(100);
    return status;
}

DWORD HX_encryption::encrypt_file(const VD_path& path, const HX_key_id& key, HX_encryption_progress* progress,
                                  DWORD wipe, DWORD* encrypted) {
    HX_encryption_impl service;
    if (progress) {
        progress->set_file(path.get_string());
        progress->report(0);
    }
    const DWORD status = to_dword(service.encrypt_file(path, key, progress, wipe, encrypted));
    // Sent whatever the status, so 100 means that the worker returned, not that it succeeded.
    if (progress) progress->report(100);
    return status;
}

void HX_encryption::settle_interrupted_run(const VD_path& path) {
    HX_encryption_impl service;
    // With false a plain backup that goes is not wiped first. The result is dropped, so a failure
    // shows only in the trace.
    service.settle_interrupted_run(L"HX_encryption::settle_interrupted_run", path, false);
}
