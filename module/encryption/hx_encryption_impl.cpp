/*
 * Answers questions about encryption by asking the filter driver through one COM interface created
 * on demand, and maps its statuses to keys, booleans and file states. For file and handle queries
 * status 0 means encrypted, 1 unencrypted, and other values a failure. The key and state queries
 * make sure that get_driver succeeds before they go on; the private helpers volume_key and
 * handle_key rely on that check. CD-ROM paths are answered from the volume's key. Removable-media
 * protection is decided by a device control code instead of the driver interface, and the in-place
 * workers run here under a guard that turns a crash into a status.
 */
#include "hx_encryption_impl.h"

#include "hx_driver_key.h"
#include "hx_driver_names.h"
#include "hx_files.h"
#include "hx_structured_guard.h"
#include "vd_trace.h"

#include <cwctype>

namespace {

const wchar_t k_no_driver[] = L"Unable to load driver communication library!\n";
const auto& k_encrypted_view = hx_driver_names::encrypted;

// Gives the zero-based drive number from the first letter, in either case: "d:\x" gives 'D' - 'A'
// = 3. A null or empty path gives 0, the same as drive A, so the path has to begin with a drive
// letter for the number to mean anything.
DWORD drive_index(const VD_path& path) {
    const wchar_t* text = path.get_string();
    return text && *text ? static_cast<DWORD>(std::towupper(text[0]) - L'A') : 0;
}

// A record the driver handed out, given back at position 16 when the owner goes.
class driver_record {
public:
    // Keeps a plain pointer, so the driver interface must outlive this object: the destructor
    // calls it. Locals of a service method meet this, because the service object holds the
    // interface.
    explicit driver_record(HX_driver_library_i* driver) : driver_(driver) {}
    ~driver_record() {
        if (record_) driver_->free_key_record(record_);
    }
    driver_record(const driver_record&) = delete;
    driver_record& operator=(const driver_record&) = delete;
    // Meant for one driver call per object. A second call would overwrite the pointer, and the
    // first record would not be given back.
    HX_key_id_record** put() { return &record_; }
    HX_key_id key_id() const { return record_ ? hx_driver_key::from_record(*record_) : HX_key_id(); }

private:
    HX_driver_library_i* driver_;
    HX_key_id_record* record_ = nullptr;
};

}  // namespace

HX_encryption_impl::HX_encryption_impl() = default;

HX_encryption_impl::~HX_encryption_impl() = default;

// Puts a wipe into the second half of the caller's scale: 40 becomes 50 + 40 / 2 = 70. The first
// half belongs to the copy, which halves its own percentage when a wipe will follow. Without a
// sink the answer is true, so the deletion goes on.
bool HX_encryption_impl::on_progress(int percent) {
    if (!progress_) return true;
    return progress_->report(50 + percent / 2);
}

// A failed creation is not remembered: the pointer stays null and the next call tries again. The
// result is borrowed and must not be used after this object is gone.
HX_driver_library_i* HX_encryption_impl::get_driver() {
    if (!driver_) {
        const HRESULT hr = CoCreateInstance(CLSID_HX_driver_library, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_HX_driver_library_i, driver_.put_void());
        if (FAILED(hr)) {
            driver_.reset();
            VD_trace::error(L"HX_encryption_impl::get_driver", static_cast<DWORD>(hr));
        }
    }
    return driver_.get();
}

bool HX_encryption_impl::transform_buffer(const wchar_t* name, const HX_key_id& key, void* buffer, DWORD length,
                                          DWORD encrypt, const wchar_t* failure) {
    VD_trace::enter(name);
    HX_driver_library_i* driver = get_driver();
    if (!driver) {
        VD_trace::message(name, k_no_driver);
        return false;
    }
    const HX_key_id_record record = hx_driver_key::view(key);
    const HRESULT status = driver->transform_buffer(static_cast<BYTE*>(buffer), length, &record, encrypt);
    // Only S_OK counts as success. A positive code such as S_FALSE would pass SUCCEEDED, but is
    // reported as a failure here.
    if (status != S_OK) {
        VD_trace::message(name, failure, status);
        return false;
    }
    return true;
}

bool HX_encryption_impl::decrypt_buffer(const HX_key_id& key, void* buffer, DWORD length) {
    return transform_buffer(L"HX_encryption_impl::decrypt_buffer", key, buffer, length, 0,
                            L"Unable to decrypt buffer: 0x%08X\n");
}

// The encryption worker also uses this to compare keys: it encrypts the same 16-byte block under
// both and checks whether the results match.
bool HX_encryption_impl::encrypt_buffer(const HX_key_id& key, void* buffer, DWORD length) {
    return transform_buffer(L"HX_encryption_impl::encrypt_buffer", key, buffer, length, 1,
                            L"Unable to encrypt buffer: 0x%08X\n");
}

// Uses the driver without a null test, so callers check get_driver first. Only the drive letter of
// the path matters, so all files on one disc get the same key.
HX_key_id HX_encryption_impl::volume_key(const VD_path& path, bool with_flag, bool* volume_flag, DWORD* status) {
    HX_key_id_record record{};
    DWORD flag = 0;
    *status = static_cast<DWORD>(get_driver()->get_volume_key(drive_index(path), &record, with_flag ? &flag : nullptr));
    // The caller's flag is only ever raised, never cleared, so the caller sets it to false
    // beforehand.
    if (volume_flag && flag) *volume_flag = true;
    return hx_driver_key::from_record(record);
}

HX_key_id HX_encryption_impl::get_file_key(const VD_path& path) {
    static const wchar_t name[] = L"HX_encryption_impl::get_file_key";
    VD_trace::enter(name);
    HX_driver_library_i* driver = get_driver();
    if (!driver) {
        VD_trace::message(name, k_no_driver);
        return HX_key_id();
    }
    if (path.is_cdrom()) {
        DWORD status = 0;
        HX_key_id key = volume_key(path, false, nullptr, &status);
        if (status != 0) VD_trace::message(name, L"get_volume_key failed for cd: %08X\n", status);
        return key;
    }
    driver_record record(driver);
    const HRESULT status = driver->get_file_key(path.get_string(), record.put());
    // Status 1 is an answer, not an error, yet it gives an empty key just as a failure does. A
    // caller that must tell plain from unknown uses encryption_state.
    if (status == 1) {
        VD_trace::message(name, L"File %s is unencrypted\n", path.get_string());
        return HX_key_id();
    }
    if (status != 0) {
        VD_trace::message(name, L"Error getting key for file %s: %08X\n", path.get_string(), status);
        return HX_key_id();
    }
    return record.key_id();
}

// A null `key` asks for the state alone: the driver gets no place for a record, and none has to be
// given back. Otherwise `key` is written only on status 0 and keeps the caller's value on any
// other. The driver must have been obtained before.
HRESULT HX_encryption_impl::handle_key(const wchar_t* name, HANDLE file, HX_key_id* key) {
    HX_driver_library_i* driver = get_driver();
    driver_record record(driver);
    const HRESULT status = driver->get_handle_key(file, key ? record.put() : nullptr);
    if (status == 0) {
        if (key) *key = record.key_id();
        else VD_trace::message(name, L"File is encrypted\n");
    } else if (status == 1) {
        VD_trace::message(name, L"File is unencrypted\n");
    } else if (key) {
        VD_trace::message(name, L"Error getting key for file: %08X\n", status);
    } else {
        VD_trace::message(name, L"Error getting encryption status for file: %08X\n", status);
    }
    return status;
}

HX_key_id HX_encryption_impl::get_file_key(HANDLE file) {
    static const wchar_t name[] = L"HX_encryption_impl::get_file_key";
    VD_trace::enter(name);
    if (!get_driver()) {
        VD_trace::message(name, k_no_driver);
        return HX_key_id();
    }
    HX_key_id key;
    handle_key(name, file, &key);
    return key;
}

// The two options belong to different branches: `volume_flag` can be set only for a CD-ROM path,
// and `flag` reaches the driver only for other paths.
HX_key_id HX_encryption_impl::get_folder_key(const VD_path& path, BYTE flag, bool* volume_flag) {
    static const wchar_t name[] = L"HX_encryption_impl::get_folder_key";
    VD_trace::enter(name);
    HX_driver_library_i* driver = get_driver();
    if (!driver) {
        VD_trace::message(name, k_no_driver);
        return HX_key_id();
    }
    DWORD status = 0;
    HX_key_id key;
    if (path.is_cdrom()) {
        key = volume_key(path, true, volume_flag, &status);
    } else {
        HX_key_id_record record{};
        status = static_cast<DWORD>(driver->get_folder_key(path.get_string(), &record, flag));
        key = hx_driver_key::from_record(record);
    }
    // A failure is only traced; the key made from the record is returned whatever the status.
    if (status != 0) VD_trace::message(name, L"Unable to get folder key: %08X\n", status);
    return key;
}

bool HX_encryption_impl::is_file_encrypted(const VD_path& path) {
    bool opened = false;
    return view_state(path, &opened) == file_state::encrypted;
}

// `opened` separates two kinds of `unknown`. When it is true, the driver was asked and the answer
// is final; when it is false, encryption_state may still ask by path. It is false without a driver
// too, which encryption_state tests separately.
HX_encryption_impl::file_state HX_encryption_impl::view_state(const VD_path& path, bool* opened) {
    static const wchar_t name[] = L"HX_encryption_impl::is_file_encrypted";
    VD_trace::enter(name);
    *opened = false;
    if (!get_driver()) {
        VD_trace::message(name, k_no_driver);
        return file_state::unknown;
    }
    if (path.is_cdrom()) {
        *opened = true;  // the volume's key answers, no file is opened
        DWORD status = 0;
        const HX_key_id key = volume_key(path, false, nullptr, &status);
        if (status != 0) return file_state::unknown;
        // A volume query has no status for "unencrypted"; the special key id marks a plain disc
        // instead.
        return key.is_special() ? file_state::plain : file_state::encrypted;
    }
    const VD_path view = path + k_encrypted_view;
    // Sharing is for reading only, so the open fails while another handle has the file open for
    // writing.
    vd::unique_file file(CreateFileW(view.get_string(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return file_state::unknown;  // silently: the caller decides what an open failure means
    *opened = true;
    switch (handle_key(name, file.get(), nullptr)) {
        case 0: return file_state::encrypted;
        case 1: return file_state::plain;
        default: return file_state::unknown;
    }
}

HX_encryption_impl::file_state HX_encryption_impl::encryption_state(const VD_path& path) {
    bool opened = false;
    const file_state state = view_state(path, &opened);
    if (opened || !driver_) return state;
    // The encrypted view could not be opened (the file is held without sharing, or it lies where no
    // driver provides the views): the driver answers for the path.
    const DWORD open_error = GetLastError();
    driver_record record(driver_.get());
    // Only the status is used. The record is requested with it and given back unread.
    const HRESULT status = driver_->get_file_key(path.get_string(), record.put());
    if (status == 0) return file_state::encrypted;
    if (status == 1) return file_state::plain;
    // The query by path may have changed the last error. Putting the open's error back lets the
    // decryption worker, which traces it on `unknown`, show why the view did not open.
    SetLastError(open_error);
    return file_state::unknown;
}

bool HX_encryption_impl::is_file_encrypted(HANDLE file) {
    static const wchar_t name[] = L"HX_encryption_impl::is_file_encrypted";
    VD_trace::enter(name);
    if (!get_driver()) {
        VD_trace::message(name, k_no_driver);
        return false;
    }
    return handle_key(name, file, nullptr) == 0;
}

DWORD HX_encryption_impl::is_folder_controlled(const VD_path& path, HX_key_id* key) {
    static const wchar_t name[] = L"HX_encryption_impl::is_folder_controlled";
    VD_trace::enter(name);
    if (!get_driver()) {
        VD_trace::message(name, k_no_driver);
        return 0;
    }
    // Protected media settles the answer before any folder key is asked for, and `key` is then
    // left unwritten.
    if (is_rm_protected(path, nullptr)) return 1;
    const HX_key_id folder = get_folder_key(path, 1, nullptr);
    if (key) *key = folder;
    GUID guid{};
    // A key with a non-zero GUID makes the folder controlled. An all-zero GUID does so only when
    // the key is the special id.
    if (folder.get_guid(&guid) && !IsEqualGUID(guid, GUID_NULL)) return 1;
    return folder.is_special() ? 1 : 0;
}

bool HX_encryption_impl::send_rm_ioctl(HANDLE file) {
    // No data goes either way, but DeviceIoControl requires a place for the byte count when it is
    // called without an OVERLAPPED.
    DWORD returned = 0;
    return DeviceIoControl(file, rm_ioctl, nullptr, 0, nullptr, 0, &returned, nullptr) != FALSE;
}

bool HX_encryption_impl::is_rm_protected(const VD_path& path, bool* under_container) {
    return rm_protected(path, under_container, INVALID_FILE_ATTRIBUTES);
}

bool HX_encryption_impl::is_rm_protected(HX_path_probe& probe, bool* under_container) {
    // The attributes the call read spare the walk over the path's reparse points a second read of them.
    return rm_protected(probe.path(), under_container, probe.attributes());
}

// The result of the resolution picks what is tested: a container ends the matter with false and
// sets `under_container`, a resolved path is tested in place of the given one, and after any other
// result the given path is tested itself.
bool HX_encryption_impl::rm_protected(const VD_path& path, bool* under_container, DWORD attributes) {
    VD_trace::enter(L"HX_encryption_impl::is_rm_protected");
    if (under_container) *under_container = false;
    VD_path resolved;
    const int result = HX_files::resolve_reparse_point(path, 0, resolved, attributes);
    if (result == HX_files::resolve_container) {
        if (under_container) *under_container = true;
        return false;
    }
    const VD_path& target = result == HX_files::resolve_done ? resolved : path;
    // The answer is the control code's success on a volume that passes the device test (or on a CD-ROM).
    // The control code is asked first: it is one request on the file, while the device test opens the
    // volume's device, and a control code that fails decides alone.
    if (!rm_ioctl_succeeds(target)) return false;
    // A CD-ROM skips the device test only when nothing was resolved. After a resolution, it is
    // enough that either the target or the given path lies on a numbered device.
    if (result != HX_files::resolve_done && path.is_cdrom()) return true;
    return (result == HX_files::resolve_done && resolved.is_on_numbered_device()) || path.is_on_numbered_device();
}

bool HX_encryption_impl::rm_ioctl_succeeds(const VD_path& target) {
    vd::unique_file file(CreateFileW(target.get_string(), 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // A path that cannot be opened counts as not protected.
    if (!file) return false;
    return send_rm_ioctl(file.get());  // the owner closes the handle keeping the call's last error
}

// Goes by the control code alone, without the device test or any reparse point, so it can answer
// true where the query by path answers false.
bool HX_encryption_impl::is_rm_protected(HANDLE file) {
    VD_trace::enter(L"HX_encryption_impl::is_rm_protected");
    return send_rm_ioctl(file);
}

hx_worker_status HX_encryption_impl::encrypt_file(const VD_path& path, const HX_key_id& key,
                                                  HX_encryption_progress* progress, DWORD wipe, DWORD* encrypted) {
    static const wchar_t name[] = L"HX_encryption_impl::encrypt_file";
    VD_trace::enter(name);
    hx_worker_status status = hx_worker_status::unavailable;
    // The status is captured by reference and counts only when the guard returns 0. Any other code
    // replaces it with `unavailable`, even if the worker had already stored one.
    const DWORD code = hx_structured_guard::run([&] { status = encrypt_file_worker(path, key, progress, wipe, encrypted); });
    if (code != 0) {
        // The same code is traced in hexadecimal and as a signed decimal: an access violation
        // shows as C0000005 (-1073741819).
        VD_trace::message(name, L"Encrypt crashed %08X (%d)\n", code, code);
        return hx_worker_status::unavailable;
    }
    return status;
}

hx_worker_status HX_encryption_impl::decrypt_file(const VD_path& path, HX_encryption_progress* progress,
                                                  DWORD* decrypted) {
    static const wchar_t name[] = L"HX_encryption_impl::decrypt_file";
    VD_trace::enter(name);
    hx_worker_status status = hx_worker_status::unavailable;
    // A crash can stop the worker between its two moves, with the original still under its backup
    // name. The next run on the file settles that before it does anything else to the content.
    const DWORD code = hx_structured_guard::run([&] { status = decrypt_file_worker(path, progress, decrypted); });
    if (code != 0) {
        VD_trace::message(name, L"Decrypt crashed %08X (%d)\n", code, code);
        return hx_worker_status::unavailable;
    }
    return status;
}
