#pragma once
// The module's door to the filter driver: encryption state and keys of files, handles, folders and
// volumes, removable-media container membership, buffers under a key, and the in-place workers. One
// object serves one call (the HX_encryption facade builds it on the stack), so each call creates and
// releases its own driver interface.
#include "hx_driver_library.h"
#include "hx_encryption_progress.h"
#include "hx_key_id.h"
#include "hx_worker_status.h"
#include "vd_handle.h"
#include "vd_path.h"
#include "vd_secure_delete.h"
#include "hx_path_probe.h"

class HX_encryption_impl : public VD_secure_delete_progress {
public:
    HX_encryption_impl();
    ~HX_encryption_impl() override;
    HX_encryption_impl(const HX_encryption_impl&) = delete;
    HX_encryption_impl& operator=(const HX_encryption_impl&) = delete;

    // Progress of a secure deletion of the backup: 50 + p/2 to the caller's sink.
    bool on_progress(int percent) override;

    // The driver interface, created on first use; null when the library cannot be had (traced).
    HX_driver_library_i* get_driver();

    bool decrypt_buffer(const HX_key_id& key, void* buffer, DWORD length);
    bool encrypt_buffer(const HX_key_id& key, void* buffer, DWORD length);
    HX_key_id get_file_key(const VD_path& path);
    HX_key_id get_file_key(HANDLE file);
    HX_key_id get_folder_key(const VD_path& path, BYTE flag, bool* volume_flag);
    // Position 13 on the file's encrypted view. The view serves that question only: what a marker means
    // is the driver's, so the file's content is read through its own name, never through this handle.
    bool is_file_encrypted(const VD_path& path);
    // What the driver says of a file, from its encrypted view or, when that cannot be opened, for its path:
    // `unknown` when the driver gives no definite answer (is_file_encrypted takes an open failure for
    // "not encrypted"; a caller that acts on "plain" must not).
    enum class file_state { plain, encrypted, unknown };
    file_state encryption_state(const VD_path& path);
    bool is_file_encrypted(HANDLE file);
    DWORD is_folder_controlled(const VD_path& path, HX_key_id* key);
    bool is_rm_protected(const VD_path& path, bool* under_container);
    // The same for the path of a call's probe, taking what the call knows of the path from it.
    bool is_rm_protected(HX_path_probe& probe, bool* under_container);
    bool is_rm_protected(HANDLE file);

    // The in-place workers under the guard: no exception leaves them, a crash answers `unavailable`.
    hx_worker_status encrypt_file(const VD_path& path, const HX_key_id& key, HX_encryption_progress* progress,
                                  DWORD wipe, DWORD* encrypted);
    hx_worker_status decrypt_file(const VD_path& path, HX_encryption_progress* progress, DWORD* decrypted);
    // Finishes or undoes what an interrupted earlier run of a worker on `path` left (hx_interrupted_run.h),
    // traced under `name`; `wiping`: a plain backup that goes is wiped first. False when something found
    // could not be settled (the workers then fail with `move_failed`).
    bool settle_interrupted_run(const wchar_t* name, const VD_path& path, bool wiping);

    // The removable-media device control code.
    static constexpr DWORD rm_ioctl = 0x88872000;

private:
    bool transform_buffer(const wchar_t* name, const HX_key_id& key, void* buffer, DWORD length, DWORD encrypt,
                          const wchar_t* failure);
    // Position 27 for the drive of `path`, with the driver's flag integer when `with_flag`; the status in
    // `status`, a non-zero flag into `volume_flag` when given.
    HX_key_id volume_key(const VD_path& path, bool with_flag, bool* volume_flag, DWORD* status);
    // is_rm_protected with the path's attributes as the caller read them (INVALID_FILE_ATTRIBUTES: not read).
    bool rm_protected(const VD_path& path, bool* under_container, DWORD attributes);
    // The answer of position 13 for the opened encrypted view; `opened` tells whether the view opened.
    file_state view_state(const VD_path& path, bool* opened);
    // Position 13 with an optional record; traces its answer under `name`.
    HRESULT handle_key(const wchar_t* name, HANDLE file, HX_key_id* key);
    static bool send_rm_ioctl(HANDLE file);
    // The removable-media control code on an open of `target` itself that asks for no access rights, with
    // backup semantics (so folders open too).
    static bool rm_ioctl_succeeds(const VD_path& target);

    // The in-place workers and the steps that need the service (hx_encryption_workers.cpp).
    hx_worker_status encrypt_file_worker(const VD_path& path, const HX_key_id& key, HX_encryption_progress* progress,
                                         DWORD wipe, DWORD* encrypted);
    hx_worker_status decrypt_file_worker(const VD_path& path, HX_encryption_progress* progress, DWORD* decrypted);
    // A worker's start: its out flag `done` (may be null) cleared, then the driver interface; null, traced
    // under the worker's `name`, when it cannot be had.
    HX_driver_library_i* start_worker(const wchar_t* name, DWORD* done);
    // Securely deletes a worker's plain backup `backup` (its backup name, without a view), its progress going
    // to `progress` (may be null) as 50 to 100. The backup leaves its backup name before it is overwritten
    // (hx_worker_names::wiping_name_of); false, with the backup intact under its name, when that move fails.
    bool wipe_backup(const VD_path& backup, HX_encryption_progress* progress);

    vd::ole_init ole_;  // first in, last out: the driver is released before OLE goes
    vd::com_ptr<HX_driver_library_i> driver_;
    HX_encryption_progress* progress_ = nullptr;
};
