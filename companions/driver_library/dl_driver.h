#pragma once
// The driver library's object: the interface of the driver-communication library over the protected
// volumes and the core store. Files on a protected volume are answered by its control file; files
// anywhere else are simply not encrypted.
#include "dl_key_store.h"
#include "dl_volume_path.h"
#include "dl_volumes.h"
#include "contract_refusal.h"
#include "hx_driver_library.h"
#include "vd_lock.h"

#include <atomic>
#include <mutex>
#include <optional>

class DL_driver final : public HX_driver_library_i {
public:
    DL_driver();
    DL_driver(const DL_driver&) = delete;
    DL_driver& operator=(const DL_driver&) = delete;

    // Objects alive in this process (for DllCanUnloadNow).
    static long live_objects() noexcept;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
    ULONG STDMETHODCALLTYPE AddRef() noexcept override;
    ULONG STDMETHODCALLTYPE Release() noexcept override;

    HRESULT STDMETHODCALLTYPE unused_3() noexcept override { unlisted(3); }
    HRESULT STDMETHODCALLTYPE unused_4() noexcept override { unlisted(4); }
    HRESULT STDMETHODCALLTYPE unused_5() noexcept override { unlisted(5); }
    HRESULT STDMETHODCALLTYPE load_key(const HX_key_id_record* key, const wchar_t* path, DWORD reserved,
                                       DWORD flags) noexcept override;
    HRESULT STDMETHODCALLTYPE is_key_available(const GUID* key, DWORD reserved1, DWORD reserved2) noexcept override;
    HRESULT STDMETHODCALLTYPE unused_8() noexcept override { unlisted(8); }
    HRESULT STDMETHODCALLTYPE get_folder_key(const wchar_t* path, HX_key_id_record* key, DWORD flag) noexcept override;
    HRESULT STDMETHODCALLTYPE unused_10() noexcept override { unlisted(10); }
    HRESULT STDMETHODCALLTYPE unused_11() noexcept override { unlisted(11); }
    HRESULT STDMETHODCALLTYPE unused_12() noexcept override { unlisted(12); }
    HRESULT STDMETHODCALLTYPE get_handle_key(HANDLE file, HX_key_id_record** record) noexcept override;
    HRESULT STDMETHODCALLTYPE get_file_key(const wchar_t* path, HX_key_id_record** record) noexcept override;
    HRESULT STDMETHODCALLTYPE set_new_file_key(const wchar_t* name, const HX_key_id_record* key) noexcept override;
    HRESULT STDMETHODCALLTYPE free_key_record(HX_key_id_record* record) noexcept override;
    HRESULT STDMETHODCALLTYPE unused_17() noexcept override { unlisted(17); }
    HRESULT STDMETHODCALLTYPE unused_18() noexcept override { unlisted(18); }
    HRESULT STDMETHODCALLTYPE unused_19() noexcept override { unlisted(19); }
    HRESULT STDMETHODCALLTYPE unused_20() noexcept override { unlisted(20); }
    HRESULT STDMETHODCALLTYPE unused_21() noexcept override { unlisted(21); }
    HRESULT STDMETHODCALLTYPE transform_buffer(BYTE* buffer, DWORD length, const HX_key_id_record* key,
                                               DWORD encrypt) noexcept override;
    HRESULT STDMETHODCALLTYPE unused_23() noexcept override { unlisted(23); }
    HRESULT STDMETHODCALLTYPE unused_24() noexcept override { unlisted(24); }
    HRESULT STDMETHODCALLTYPE unused_25() noexcept override { unlisted(25); }
    HRESULT STDMETHODCALLTYPE copy_special_information(const wchar_t* source, const wchar_t* target,
                                                       DWORD reserved) noexcept override;
    HRESULT STDMETHODCALLTYPE get_volume_key(DWORD drive, HX_key_id_record* key, DWORD* flag) noexcept override;
    HRESULT STDMETHODCALLTYPE unused_28() noexcept override { unlisted(28); }
    HRESULT STDMETHODCALLTYPE unused_29() noexcept override { unlisted(29); }
    HRESULT STDMETHODCALLTYPE unused_30() noexcept override { unlisted(30); }
    HRESULT STDMETHODCALLTYPE unused_31() noexcept override { unlisted(31); }
    HRESULT STDMETHODCALLTYPE unused_32() noexcept override { unlisted(32); }
    HRESULT STDMETHODCALLTYPE unused_33() noexcept override { unlisted(33); }
    HRESULT STDMETHODCALLTYPE unused_34() noexcept override { unlisted(34); }
    HRESULT STDMETHODCALLTYPE unused_35() noexcept override { unlisted(35); }
    HRESULT STDMETHODCALLTYPE begin_keyed_creation(const wchar_t* path, const HX_key_id_record* key,
                                                   DWORD reserved) noexcept override;
    HRESULT STDMETHODCALLTYPE end_keyed_creation() noexcept override;
    HRESULT STDMETHODCALLTYPE unused_38() noexcept override { unlisted(38); }
    HRESULT STDMETHODCALLTYPE unused_39() noexcept override { unlisted(39); }
    HRESULT STDMETHODCALLTYPE hand_over_kldenc(const VD_path* source, const VD_path* target) noexcept override;

private:
    ~DL_driver();

    // A position the library's interface does not list: refused loudly, the process ends.
    [[noreturn]] static void unlisted(unsigned position) noexcept;

    const DL_key_store& store();
    // Hands every key of the store that has a secret to a volume whose channel just opened, so that
    // readers of encrypted files see plain text.
    void hand_over_keys(DL_control_channel& channel);
    // The questions whether the volume holds each of the store's keys, and the hand-over of those
    // `held` (their replies, in the same order) says it lacks.
    std::vector<vd::secret_narrow> key_questions(const std::vector<GUID>& ids) const;
    void hand_over_missing(DL_control_channel& channel, const std::vector<GUID>& ids, const std::vector<DL_reply>& held);
    // The channel of the volume a path lies on; null for a path elsewhere.
    DL_control_channel* volume_of(const wchar_t* path, DL_location& where);
    // "query" for a location on the volume, with its reply; false when the location lies on no volume.
    // When this object had not used the drive's channel yet, the key check travels in the same exchange
    // (a query does not depend on the keys the volume holds) and the missing keys follow.
    bool query(const DL_location& where, DL_reply& reply);
    // The reply of "query" for a file as positions 13 and 14 give it.
    static HRESULT file_key(const DL_reply& reply, HX_key_id_record** record);

    std::atomic<ULONG> refs_{1};
    vd::recursive_lock mutex_;
    std::shared_ptr<const DL_key_store> store_;
    DL_volumes volumes_;
    DL_control_channel* keyed_channel_ = nullptr;
};
