#pragma once
// The encryption service as static calls: each builds an HX_encryption_impl for the call alone and
// destroys it on return, so no driver interface outlives a call.
#include "hx_encryption_progress.h"
#include "hx_key_id.h"
#include "vd_path.h"

class HX_encryption {
public:
    static bool decrypt_buffer(const HX_key_id& key, void* buffer, DWORD length);
    static bool encrypt_buffer(const HX_key_id& key, void* buffer, DWORD length);
    static HX_key_id get_file_key(const VD_path& path);
    static HX_key_id get_file_key(HANDLE file);
    static bool is_file_encrypted(const VD_path& path);
    static bool is_file_encrypted(HANDLE file);
    static DWORD is_folder_controlled(const VD_path& path, HX_key_id* key);
    static bool is_rm_protected(const VD_path& path, bool* under_container);
    static bool is_rm_protected(HANDLE file);

    // In-place decryption: the sink (may be null) sees set_file, report(0), then report(100) after
    // the worker; `decrypted` (may be null) becomes 1 when the file was decrypted. Answers the worker's
    // status (hx_worker_status.h).
    static DWORD decrypt_file(const VD_path& path, HX_encryption_progress* progress, DWORD* decrypted);
    // In-place encryption under `key`; a non-zero `wipe` securely deletes the plain source afterwards. As
    // for decryption, the sink sees set_file and report(0) before and report(100) after the worker.
    static DWORD encrypt_file(const VD_path& path, const HX_key_id& key, HX_encryption_progress* progress,
                              DWORD wipe, DWORD* encrypted);
    // Finishes or undoes what an interrupted earlier run of the workers on `path` left behind (the
    // workers do this themselves; a caller that finds the file missing asks first, since the original
    // may be waiting under its backup name).
    static void settle_interrupted_run(const VD_path& path);
};
