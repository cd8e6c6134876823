// The in-place workers. The filter driver does the cryptography: a worker announces which key a new
// file is to get, copies the file into that new file, proves the copy whole, moves the source aside
// under a backup name, moves the new file into its place and removes the backup. Before any of it, a
// worker settles what an interrupted earlier run on the same file left behind. The names are those of
// hx_worker_names.h.
#include "hx_core_com.h"
#include "hx_driver_key.h"
#include "hx_encryption_impl.h"
#include "hx_files.h"
#include "hx_held_source.h"
#include "hx_interrupted_run.h"
#include "hx_policy.h"
#include "hx_worker_names.h"
#include "hx_worker_status.h"
#include "qor_dlp.h"
#include "vd_guid.h"
#include "vd_trace.h"

#include <cstring>
#include <memory>

namespace {

const wchar_t k_encrypt_name[] = L"HX_encryption_impl::encrypt_file_worker";
const wchar_t k_decrypt_name[] = L"HX_encryption_impl::decrypt_file_worker";
const wchar_t k_no_driver[] = L"Unable to load driver communication library!\n";

const wchar_t* const k_raw = hx_worker_names::raw;
const wchar_t* const k_plain = hx_worker_names::plain;
const wchar_t* const k_backup = hx_worker_names::backup_marker;
const wchar_t* const k_encrypted = hx_worker_names::encrypted;

constexpr int k_backup_slots = hx_worker_names::backup_slots;
constexpr int k_replace_attempts = 10;
constexpr HRESULT k_name_refused = E_INVALIDARG;  // 0x80070057: set_new_file_key refused the name
const wchar_t k_temp_not_deleted[] = L"Unable to delete encrypted temp file %s!\n";

// How the workers copy: the destination may be a decrypted file; encryption of a local file copies
// unbuffered as well.
constexpr DWORD k_copy = COPY_FILE_ALLOW_DECRYPTED_DESTINATION;
constexpr DWORD k_copy_unbuffered = COPY_FILE_ALLOW_DECRYPTED_DESTINATION | COPY_FILE_NO_BUFFERING;
static_assert(k_copy == 0x8 && k_copy_unbuffered == 0x1008, "the copy flags the workers pass");

bool is_all_ones(const GUID& guid) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&guid);
    for (size_t i = 0; i < sizeof guid; ++i)
        if (bytes[i] != 0xFF) return false;
    return true;
}

// A key id that names a key: set, with a non-zero GUID, and not the special id.
bool is_valid_key(const HX_key_id& key) {
    GUID guid{};
    return key.get_guid(&guid) && !IsEqualGUID(guid, GUID_NULL);
}

GUID guid_of(const HX_key_id& key) {
    GUID guid{};
    key.get_guid(&guid);
    return guid;
}

// Deletes a name, tracing a failure with `message`; with `quiet_when_gone`, a name that is not there
// is no failure.
void delete_traced(const wchar_t* name, const VD_path& path, const wchar_t* message, bool quiet_when_gone) {
    if (DeleteFileW(path.get_string()) || (quiet_when_gone && GetLastError() == ERROR_FILE_NOT_FOUND)) return;
    VD_trace::last_error(name);
    VD_trace::message(name, message, path.get_string());
}

// The policies a worker reads, from one core service client. Each answer decides how the file is
// treated (how strongly its plain text is removed, whether it is touched at all), so a read that fails
// is never taken for "off": the read is traced with the policy's name and the HRESULT, the worker ends
// before it changes anything, and no further policy of the run is asked (each failed read may have
// waited the client's whole bound for a busy core service).
class worker_policies {
public:
    explicit worker_policies(const wchar_t* name) : name_(name), core_(0) {}

    // False when the read failed (traced); `on` gets the switch otherwise.
    bool read_switch(const wchar_t* policy, bool& on) {
        on = false;
        if (failed_) return false;
        BOOL value = FALSE;
        const HRESULT hr = core_.get_policy_value(policy, &value);
        if (FAILED(hr)) return fail(policy, hr);
        on = value != FALSE;
        return true;
    }
    // The list of a policy kind; false when the read failed (traced). A service that answers with no
    // list has no such policies.
    bool read_list(const wchar_t* policy, HRESULT (HX_core_com::*get)(HX_policies**),
                   std::unique_ptr<HX_policies>& policies) {
        policies.reset();
        if (failed_) return false;
        HX_policies* raw = nullptr;
        const HRESULT hr = (core_.*get)(&raw);
        policies.reset(raw);
        if (FAILED(hr)) return fail(policy, hr);
        return true;
    }
    bool failed() const { return failed_; }

private:
    bool fail(const wchar_t* policy, HRESULT hr) {
        VD_trace::message(name_, L"Unable to read policy %s: %08X. Leaving the file as it is.\n", policy,
                          static_cast<unsigned>(hr));
        failed_ = true;
        return false;
    }

    const wchar_t* name_;
    HX_core_com core_;
    bool failed_ = false;
};

// The copy's progress, halved when the backup is to be wiped afterwards.
DWORD CALLBACK copy_progress(LARGE_INTEGER total, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                             DWORD, HANDLE, HANDLE, LPVOID data) {
    auto* progress = static_cast<HX_encryption_progress*>(data);
    int percent = total.QuadPart > 0 ? static_cast<int>(transferred.QuadPart * 100 / total.QuadPart) : 100;
    if (progress->is_wiping()) percent /= 2;
    return progress->report(percent) ? PROGRESS_CONTINUE : PROGRESS_CANCEL;
}

bool copy_file(const VD_path& from, const VD_path& to, HX_encryption_progress* progress, DWORD flags) {
    BOOL cancel = FALSE;
    return CopyFileExW(from.get_string(), to.get_string(), progress ? copy_progress : nullptr, progress, &cancel,
                       flags) != FALSE;
}

// The length of a file's content as the driver's view of the name reports it.
bool content_size(const VD_path& path, ULONGLONG& size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.get_string(), GetFileExInfoStandard, &data)) return false;
    size = static_cast<ULONGLONG>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    return true;
}

// Copies and proves the copy whole: it holds exactly as many bytes as the source's content. The
// platform's copy may take a read that failed for the end of the file and answer success. A failure is
// traced with the last error and "Unable to copy file".
bool copy_whole(const wchar_t* name, const VD_path& from, const VD_path& to, HX_encryption_progress* progress,
                DWORD flags) {
    ULONGLONG expected = 0, copied = 0;
    if (content_size(from, expected) && copy_file(from, to, progress, flags) && content_size(to, copied)) {
        if (copied == expected) return true;
        VD_trace::message(name, L"Copy %s holds %I64u of the %I64u bytes of %s\n", to.get_string(), copied, expected,
                          from.get_string());
        SetLastError(ERROR_READ_FAULT);
    }
    VD_trace::last_error(name);
    VD_trace::message(name, L"Unable to copy file %s!\n", from.get_string());
    return false;
}

bool move_file(const VD_path& from, const VD_path& to) {
    return MoveFileW(from.get_string(), to.get_string()) != FALSE;
}

// Whether the name is known to be free: its lookup answers that nothing is there.
bool path_absent(const VD_path& path) {
    if (GetFileAttributesW(path.get_string()) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The three times of a file and, when the policy keeps times, of its folder; written back at the end.
class saved_times {
public:
    saved_times(const VD_path& path, bool preserve) : path_(path), preserve_(preserve) {
        have_times_ = path_.get_file_times(&creation_, &access_, &write_);
        if (preserve_) {
            parent_ = path_.get_parent();
            have_parent_ = parent_.get_file_times(&parent_creation_, &parent_access_, &parent_write_);
        }
    }

    // False when the policy keeps times and writing them failed.
    bool restore() const {
        bool ok = true;
        if (have_times_) {
            if (preserve_) {
                ok = path_.set_file_times(&creation_, &access_, &write_);
            } else {
                FILETIME now;
                GetSystemTimeAsFileTime(&now);
                path_.set_file_times(&creation_, &now, &now);
            }
        }
        if (preserve_ && have_parent_) parent_.set_file_times(&parent_creation_, &parent_access_, &parent_write_);
        return ok;
    }

private:
    VD_path path_;
    VD_path parent_;
    bool preserve_;
    bool have_times_ = false;
    bool have_parent_ = false;
    FILETIME creation_{}, access_{}, write_{};
    FILETIME parent_creation_{}, parent_access_{}, parent_write_{};
};

// Read-only and hidden, cleared while the file is worked on and put back on every way out.
class cleared_attributes {
public:
    explicit cleared_attributes(const VD_path& path) : path_(path) {}
    ~cleared_attributes() { restore(nullptr); }
    cleared_attributes(const cleared_attributes&) = delete;
    cleared_attributes& operator=(const cleared_attributes&) = delete;

    // Clears both; with a trace name, each clearing is traced.
    void clear(const wchar_t* name) {
        read_only_ = path_.is_read_only();
        if (read_only_) {
            if (name) VD_trace::message(name, L"Removing read only attribute\n");
            path_.set_read_only(false);
        }
        hidden_ = path_.is_hidden();
        if (hidden_) {
            if (name) VD_trace::message(name, L"Removing hidden attribute\n");
            path_.set_hidden(false);
        }
    }
    // Puts back what was cleared (once); with a trace name, each restoring is traced.
    void restore(const wchar_t* name) {
        if (read_only_) {
            if (name) VD_trace::message(name, L"Restoring read only\n");
            path_.set_read_only(true);
            read_only_ = false;
        }
        if (hidden_) {
            if (name) VD_trace::message(name, L"Restoring hidden\n");
            path_.set_hidden(true);
            hidden_ = false;
        }
    }

private:
    VD_path path_;
    bool read_only_ = false;
    bool hidden_ = false;
};

// The tags of a file, read before the file is replaced and written onto the new file afterwards.
class carried_tags {
public:
    void read(const wchar_t* name, const VD_path& from) {
        const HRESULT hr = dlp_.get_file_tags(from.get_string(), tags_);
        if (hr != S_OK) {
            VD_trace::message(name, L"Unable to get WQTA tags (WQTA might not be installed) from file %s: %08X\n",
                              from.get_string(), hr);
            return;
        }
        VD_trace::message(name, L"Got WQTA tags from file %s tag size: %d\n", from.get_string(),
                          static_cast<int>(tags_.size()));
        have_ = true;
    }
    void write(const wchar_t* name, const VD_path& to) {
        if (!have_) return;
        if (dlp_.set_file_tags(to.get_string(), tags_) == S_OK)
            VD_trace::message(name, L"Successfully set WQTA tags to file %s!\n", to.get_string());
        else
            VD_trace::message(name, L"Failed to set WQTA tags to file %s!\n", to.get_string());
    }

private:
    QOR_dlp dlp_;
    QOR_dlp_tags tags_;
    bool have_ = false;
};

VD_path file_name_of(const VD_path& path) {
    return path.get_file_name();
}

// Extension E: the text after the last "." of the file name.
VD_string extension_of(const VD_path& path) {
    const VD_path name = file_name_of(path);
    const wchar_t* text = name.get_string();
    const wchar_t* dot = text ? wcsrchr(text, L'.') : nullptr;
    return dot ? VD_string(dot + 1) : VD_string(L"");
}

// Whether the extension is exempted; false also when the list could not be read (policies.failed()).
bool exempted_by_extension(worker_policies& reads, const VD_string& extension) {
    if (extension.is_empty()) return false;
    std::unique_ptr<HX_policies> policies;
    if (!reads.read_list(L"extension exemptions", &HX_core_com::get_extension_exemption_policies, policies) ||
        !policies)
        return false;
    for (const HX_policy& policy : *policies) {
        const HX_extension_exemption_policy* exemption = policy.get_extension_exemption_policy();
        if (exemption && exemption->get_extension().equals_no_case(extension)) return true;
    }
    return false;
}

// Whether the path is exempted by a cloud-sync folder; false also when the list could not be read.
bool exempted_by_cloud_sync(worker_policies& reads, const VD_path& full_path) {
    std::unique_ptr<HX_policies> policies;
    if (!reads.read_list(L"cloud sync folders", &HX_core_com::get_cloud_sync_folder_policies, policies) ||
        !policies)
        return false;
    const VD_path name = file_name_of(full_path);
    const wchar_t* path_text = full_path.get_string() ? full_path.get_string() : L"";
    for (const HX_policy& policy : *policies) {
        const HX_cloud_sync_folder_policy* folder = policy.get_cloud_sync_folder_policy();
        if (!folder) continue;
        for (size_t i = 0;; ++i) {
            const VD_string file = folder->get_exempted_file(i);
            if (file.is_empty()) break;
            if (file.equals_no_case(name)) return true;
        }
        for (size_t i = 0;; ++i) {
            const VD_string fragment = folder->get_exempted_folder(i);
            if (fragment.is_empty()) break;
            if (wcsstr(path_text, fragment.get_string())) return true;
        }
    }
    return false;
}

// The steps both workers take.

// The one path of the file `given` names, which every name of the run is built from
// (hx_worker_names::one_file_path); false, traced, when there is none.
bool one_file(const wchar_t* name, const VD_path& given, VD_path& path) {
    if (hx_worker_names::one_file_path(given, path)) return true;
    VD_trace::message(name, L"Path '%s' does not name one file; left as it is\n", given.get_string());
    return false;
}

// The file a worker works on: the given path, or where its reparse point leads for the user, as its one
// path; false, traced, when the resolved path names no one file.
bool resolved_for_user(const wchar_t* name, const VD_path& given, VD_path& path) {
    VD_path resolved;
    if (HX_files::resolve_reparse_point_for_user(given, 0, resolved) != HX_files::resolve_done) {
        path = given;
        return true;
    }
    VD_trace::message(name, L"Path: '%s' resolved to '%s'\n", given.get_string(), resolved.get_string());
    return one_file(name, resolved, path);
}

// Holds the source for the copy and the moves (hx_held_source.h); false, traced, when a program has it
// open for writing or it cannot be read.
bool hold(const wchar_t* name, const HX_held_source& source, const VD_path& path) {
    if (source.held()) return true;
    VD_trace::last_error(name);
    VD_trace::message(name, L"Unable to hold file %s for the copy (another program may be writing to it)!\n",
                      path.get_string());
    return false;
}

// Whether the original, held since before the copy and now at `backup`, is still what was copied, now
// that the copy stands in its place `placed`. When it changed (a writer that sharing does not bind), the
// copy leaves the place for `parked`, so that the original can come back; `left` tells whether it could.
bool original_kept(const wchar_t* name, const HX_held_source& source, const VD_path& backup, const VD_path& placed,
                   const VD_path& parked, const VD_path& path, bool& left) {
    left = false;
    if (source.unchanged_at(backup)) return true;
    VD_trace::message(name, L"File %s changed while it was copied; putting the original back\n", path.get_string());
    left = move_file(placed, parked);
    if (!left) {
        VD_trace::last_error(name);
        VD_trace::message(name, L"Unable to move the copy out of the place of %s!\n", path.get_string());
    }
    return false;
}

// The driver's special information of a file, carried to the name that takes its content; a failure is
// traced and the worker goes on.
void copy_special_information(const wchar_t* name, HX_driver_library_i* driver, const VD_path& from,
                              const VD_path& to) {
    const HRESULT info = driver->copy_special_information(from.get_string(), to.get_string(), 0);
    if (info != S_OK)
        VD_trace::message(name, L"Unable to copy special info from file %s to %s: %08X\n", from.get_string(),
                          to.get_string(), info);
}

// The lines a worker traces while it moves the original aside; a null text is not traced.
struct move_aside_traces {
    const wchar_t* attempt;  // before each attempt
    const wchar_t* moved;    // once it moved
};
const move_aside_traces k_untraced_move{nullptr, nullptr};
const move_aside_traces k_traced_move{L"Move away original file as backup\n", L"Original file has been moved away\n"};

// Moves `from`, a view of the file `path`, to the first free backup name of `path` followed by `view`
// (slots 1 to 99), and sleeps 1 ms once it moved. `slot` gets the backup name without `view`: the one
// moved to, or, when every slot failed (false), the last one tried, that move's error the last error.
bool move_aside(const wchar_t* name, const VD_path& from, const VD_path& path, const wchar_t* view,
                const move_aside_traces& traces, VD_path& slot) {
    for (int n = 1; n <= k_backup_slots; ++n) {
        slot = hx_worker_names::backup_of(path, n);
        if (traces.attempt) VD_trace::message(name, traces.attempt);
        if (move_file(from, slot + view)) {
            if (traces.moved) VD_trace::message(name, traces.moved);
            Sleep(1);
            return true;
        }
    }
    return false;
}

// Moves the new file `from` into the place `to` of the file `path`: up to 10 attempts, with a 1 ms sleep
// after each failure. After the last one the last error and "Unable to move encrypted to original file"
// are traced.
bool move_into_place(const wchar_t* name, const VD_path& from, const VD_path& to, const VD_path& path) {
    for (int attempt = 0; attempt < k_replace_attempts; ++attempt) {
        if (move_file(from, to)) return true;
        Sleep(1);
    }
    VD_trace::last_error(name);
    VD_trace::message(name, L"Unable to move encrypted to original file %s!\n", path.get_string());
    return false;
}

// Whether the backup went; when `removed` is false, the last error and the failure are traced.
bool backup_removed(const wchar_t* name, bool removed, const VD_path& backup) {
    if (removed) return true;
    VD_trace::last_error(name);
    VD_trace::message(name, L"Unable to remove original backup file %s!\n", backup.get_string());
    return false;
}

// The steps of encryption alone.

// A file encryption leaves alone: a ".kldenc" file (handed to the driver instead, whatever it answers),
// a worker's own backup, a file exempted by policy, and a file of a kind that is never encrypted. Also
// true when an exemption list could not be read (reads.failed()): the file is not touched then either.
bool left_alone(worker_policies& reads, HX_driver_library_i* driver, const VD_path& given) {
    const VD_string extension = extension_of(given);
    if (extension.equals_no_case(L"kldenc")) {
        const VD_path target = given.get_parent() + L"\\" + given.get_base_name().get_string() + k_raw;
        driver->hand_over_kldenc(&given, &target);
        return true;
    }
    // A worker's own backup. Tested on the whole name, so that the backup of a name without an
    // extension is recognised too.
    const VD_path file_name = file_name_of(given);
    const size_t name_length = file_name.length();
    if (name_length > 0 && file_name.get_string()[name_length - 1] == k_backup[0]) return true;
    if (exempted_by_extension(reads, extension) || reads.failed()) return true;
    const VD_path full = given.get_full_path();
    if (HX_files::should_be_excluded_from_encryption(full.get_string())) return true;
    if (exempted_by_cloud_sync(reads, full) || reads.failed()) return true;
    return file_name.equals_no_case(L"desktop.ini") || HX_files::has_self_extractor_trailer(given.get_string()) ||
           HX_files::is_client_database(given.get_string()) || given.is_system();
}

// Whether the file's key `current` is the requested one (traced when it is): for the user's personal key
// (the all-ones id) a block encrypted under both comes out the same; otherwise, or when that test fails,
// the GUIDs are equal.
bool already_under_key(HX_encryption_impl& service, const wchar_t* name, const VD_path& path, const HX_key_id& current,
                       const HX_key_id& key) {
    if (is_all_ones(guid_of(key))) {
        unsigned char under_current[16], under_requested[16];
        memset(under_current, 0x55, sizeof under_current);
        memset(under_requested, 0x55, sizeof under_requested);
        if (service.encrypt_buffer(current, under_current, sizeof under_current) &&
            service.encrypt_buffer(key, under_requested, sizeof under_requested) &&
            memcmp(under_current, under_requested, sizeof under_current) == 0) {
            VD_trace::message(name, L"%s: Already encrypted with correct UPK\n", path.get_string());
            return true;
        }
    }
    if (!IsEqualGUID(guid_of(current), guid_of(key))) return false;
    VD_trace::message(name, L"%s: Already encrypted with correct key.\n", path.get_string());
    return true;
}

// Loads the requested key for the file and gives it to the driver for the new file's name `key_name`.
hx_worker_status announce_key(const wchar_t* name, HX_driver_library_i* driver, const VD_path& path,
                              const HX_key_id& key, const VD_path& key_name) {
    const HX_key_id_record requested = hx_driver_key::view(key);
    const HRESULT loaded = driver->load_key(&requested, path.get_string(), 0, 0xFFFFFFFF);
    if (loaded != S_OK) {
        VD_trace::message(name, L"Key %s could not be loaded: %08X for file %s\n", VD_guid(guid_of(key)).get_string(),
                          loaded, path.get_string());
        return hx_worker_status::key_not_loaded;
    }
    if (driver->set_new_file_key(key_name.get_string(), &requested) != S_OK) {
        VD_trace::message(name, L"Unable to encrypt file %s!\n", path.get_string());
        return hx_worker_status::key_refused;
    }
    return hx_worker_status::done;
}

// Moves the source aside and the encrypted copy (the temporary name's encrypted view) into its place,
// and proves the held source unchanged. `backup` gets the backup name the source went to. On failure the
// copy goes and, when the source had moved, it is moved back: `copy_failed` when the source changed,
// `move_failed` when a move failed.
hx_worker_status put_encrypted_in_place(const wchar_t* name, const VD_path& path, bool was_encrypted,
                                        const HX_held_source& source, VD_path& backup) {
    const VD_path temp = hx_worker_names::temp_of(path);
    const VD_path key_name = temp + k_encrypted;
    const VD_path original = was_encrypted ? path + k_encrypted : path + k_plain;
    const wchar_t* const backup_view = was_encrypted ? k_raw : L"";
    if (!move_aside(name, original, path, backup_view, k_untraced_move, backup)) {
        VD_trace::last_error(name);
        VD_trace::message(name, L"Unable to move original file '%s' to '%s'\n", original.get_string(),
                          (backup + backup_view).get_string());
        delete_traced(name, key_name, k_temp_not_deleted, false);
        delete_traced(name, temp, k_temp_not_deleted, false);
        return hx_worker_status::move_failed;
    }
    hx_worker_status failed = hx_worker_status::move_failed;
    if (move_into_place(name, key_name, path + k_raw, path)) {
        bool left = false;
        if (original_kept(name, source, backup, path + k_raw, temp + k_raw, path, left)) return hx_worker_status::done;
        if (!left) return hx_worker_status::move_failed;
        failed = hx_worker_status::copy_failed;
    }
    delete_traced(name, key_name, k_temp_not_deleted, false);
    if (was_encrypted)
        move_file(backup + k_encrypted, path + k_raw);
    else
        move_file(backup + k_plain, path);
    return failed;
}

// The steps of decryption alone.

// Tells the driver that the plain copy's name `plain_temp` gets no key.
bool announce_plain(const wchar_t* name, HX_driver_library_i* driver, const VD_path& path, const VD_path& plain_temp) {
    VD_trace::message(name, L"Creating a plain text file\n");
    const HRESULT announced = driver->set_new_file_key(plain_temp.get_string(), nullptr);
    if (announced == S_OK) return true;
    if (announced == k_name_refused) {
        VD_trace::message(name, L"Failed to set key for temp file file %s!\n", plain_temp.get_string());
        DeleteFileW(plain_temp.get_string());
    }
    VD_trace::message(name, L"Unable to decrypt file %s!\n", path.get_string());
    return false;
}

// Moves the encrypted source aside and the plain copy `plain_temp` into its place, and proves the held
// source unchanged. `backup` gets the raw view of the backup name the source went to. On failure the
// copy goes and, when the source had moved, it is moved back; the statuses are those of
// put_encrypted_in_place.
hx_worker_status put_plain_in_place(const wchar_t* name, const VD_path& path, const VD_path& plain_temp,
                                    const HX_held_source& source, VD_path& backup) {
    VD_path slot;
    if (!move_aside(name, path + k_encrypted, path, k_raw, k_traced_move, slot)) {
        VD_trace::last_error(name);
        VD_trace::message(name, L"Unable to move away original file %s!\n", path.get_string());
        DeleteFileW(plain_temp.get_string());
        return hx_worker_status::move_failed;
    }
    backup = slot + k_raw;
    VD_trace::message(name, L"Replacing original file.\n");
    hx_worker_status failed = hx_worker_status::move_failed;
    if (move_into_place(name, plain_temp, path, path)) {
        bool left = false;
        if (original_kept(name, source, slot, path, plain_temp, path, left)) return hx_worker_status::done;
        if (!left) return hx_worker_status::move_failed;
        failed = hx_worker_status::copy_failed;
    }
    DeleteFileW(plain_temp.get_string());
    move_file(backup, path);
    return failed;
}

}  // namespace

bool HX_encryption_impl::settle_interrupted_run(const wchar_t* name, const VD_path& given, bool wiping) {
    HX_driver_library_i* driver = get_driver();
    VD_path path;
    if (driver && one_file(name, given, path) && HX_interrupted_run(driver, path, name).settle(wiping, nullptr))
        return true;
    VD_trace::message(name, L"Unable to settle what an interrupted run left beside file %s!\n", given.get_string());
    return false;
}

HX_driver_library_i* HX_encryption_impl::start_worker(const wchar_t* name, DWORD* done) {
    if (done) *done = 0;
    HX_driver_library_i* driver = get_driver();
    if (!driver) VD_trace::message(name, k_no_driver);
    return driver;
}

bool HX_encryption_impl::wipe_backup(const VD_path& backup, HX_encryption_progress* progress) {
    // Overwritten in place, the backup keeps its length; a run cut short there would leave, under the
    // backup's name, a file that passes for the original, and the next run would move it back into an
    // empty place of the file. Under a name that only a wipe gives, the next run finishes the wipe and
    // never takes what is left for the content. The move is seen on disk before any byte is overwritten.
    const VD_path wiping = hx_worker_names::wiping_name_of(backup, 1);
    if (!move_file(backup + k_plain, wiping) || !path_absent(backup) ||
        GetFileAttributesW(wiping.get_string()) == INVALID_FILE_ATTRIBUTES) {
        VD_trace::last_error(k_encrypt_name);
        VD_trace::message(k_encrypt_name, L"Unable to move backup file %s aside for its wipe!\n", backup.get_string());
        return false;
    }
    progress_ = progress;
    const bool wiped = VD_secure_delete::secure_delete(wiping.get_string(), this) && path_absent(wiping);
    progress_ = nullptr;
    return wiped;
}

hx_worker_status HX_encryption_impl::encrypt_file_worker(const VD_path& asked, const HX_key_id& key,
                                                         HX_encryption_progress* progress, DWORD wipe,
                                                         DWORD* encrypted) {
    const wchar_t* name = k_encrypt_name;
    VD_trace::enter(name);
    HX_driver_library_i* driver = start_worker(name, encrypted);
    if (!driver) return hx_worker_status::unavailable;
    // Every step from here names the file through its one path.
    VD_path given;
    if (!one_file(name, asked, given)) return hx_worker_status::copy_failed;
    if (file_name_of(given).equals_no_case(L".hxkey")) return hx_worker_status::done;

    worker_policies reads(name);
    bool preserve = false;
    if (!reads.read_switch(L"preserve_file_time", preserve)) return hx_worker_status::policy_unreadable;
    const saved_times times(given, preserve);
    if (left_alone(reads, driver, given))
        return reads.failed() ? hx_worker_status::policy_unreadable : hx_worker_status::done;

    // Whether the plain text is wiped is known before anything changes.
    bool wiping = wipe != 0;
    if (!wiping && !reads.read_switch(L"use_secure_delete", wiping)) return hx_worker_status::policy_unreadable;
    cleared_attributes attributes(given);
    attributes.clear(nullptr);
    VD_path path;
    if (!resolved_for_user(name, given, path)) return hx_worker_status::copy_failed;
    if (!settle_interrupted_run(name, path, wiping)) return hx_worker_status::move_failed;

    const HX_key_id current = get_file_key(path);
    // Already under the requested key: left alone, and the out flag stays 0.
    if (already_under_key(*this, name, path, current, key)) return hx_worker_status::done;
    const bool was_encrypted = is_valid_key(current);
    HX_held_source source(path);
    if (!hold(name, source, path)) return hx_worker_status::copy_failed;
    const VD_path temp = hx_worker_names::temp_of(path);
    const VD_path key_name = temp + k_encrypted;
    const hx_worker_status announced = announce_key(name, driver, path, key, key_name);
    if (announced != hx_worker_status::done) return announced;

    if (progress) progress->set_wiping(wiping);
    if (!copy_whole(name, path, temp, progress, path.is_remote() ? k_copy : k_copy_unbuffered)) {
        delete_traced(name, key_name, k_temp_not_deleted, true);
        return hx_worker_status::copy_failed;
    }
    const VD_path info_source = was_encrypted ? path + k_raw : path;
    copy_special_information(name, driver, info_source, was_encrypted ? temp + k_raw : temp);
    carried_tags tags;
    try {
        tags.read(name, info_source);
    } catch (...) {
        // A failing tag service ends the worker here (its guard answers for it); the copy goes first.
        delete_traced(name, key_name, k_temp_not_deleted, true);
        throw;
    }

    VD_path backup;
    const hx_worker_status placed = put_encrypted_in_place(name, path, was_encrypted, source, backup);
    if (placed != hx_worker_status::done) return placed;
    source.release();

    // Remove the backup: wiped when asked and it held plain text.
    const bool removed = wiping && !was_encrypted
                             ? wipe_backup(backup, progress)
                             : DeleteFileW((was_encrypted ? backup : backup + k_plain).get_string()) != FALSE;
    if (!backup_removed(name, removed, backup)) return hx_worker_status::move_failed;

    attributes.restore(nullptr);
    times.restore();
    tags.write(name, path);
    VD_trace::message(name, L"File encrypted ok\n");
    if (encrypted) *encrypted = 1;
    return hx_worker_status::done;
}

hx_worker_status HX_encryption_impl::decrypt_file_worker(const VD_path& asked, HX_encryption_progress* progress,
                                                         DWORD* decrypted) {
    const wchar_t* name = k_decrypt_name;
    VD_trace::enter(name);
    VD_trace::message(name, L"Decrypting file %s\n", asked.get_string());
    HX_driver_library_i* driver = start_worker(name, decrypted);
    if (!driver) return hx_worker_status::unavailable;
    // Every step from here names the file through its one path.
    VD_path given;
    if (!one_file(name, asked, given)) return hx_worker_status::copy_failed;

    worker_policies reads(name);
    bool preserve = false, wiping = false;
    if (!reads.read_switch(L"preserve_file_time", preserve) || !reads.read_switch(L"use_secure_delete", wiping))
        return hx_worker_status::policy_unreadable;
    const saved_times times(given, preserve);
    VD_path path;
    if (!resolved_for_user(name, given, path)) return hx_worker_status::copy_failed;
    if (!settle_interrupted_run(name, path, wiping)) return hx_worker_status::move_failed;
    // Plain only on the driver's word: a file that cannot be opened or asked is not known to be plain.
    const file_state state = encryption_state(path);
    if (state == file_state::unknown) {
        VD_trace::last_error(name);
        VD_trace::message(name, L"Unable to get encryption status for file %s!\n", path.get_string());
        return hx_worker_status::copy_failed;
    }
    if (state == file_state::plain) {
        VD_trace::message(name, L"File already plaintext\n");
        return hx_worker_status::done;
    }

    cleared_attributes attributes(path);
    attributes.clear(name);
    HX_held_source source(path);
    if (!hold(name, source, path)) return hx_worker_status::copy_failed;
    const VD_path plain_temp = hx_worker_names::temp_of(path) + k_plain;
    if (!announce_plain(name, driver, path, plain_temp)) return hx_worker_status::key_refused;
    VD_trace::message(name, L"Copying data to plain text file\n");
    if (!copy_whole(name, path, plain_temp, progress, k_copy)) {
        DeleteFileW(plain_temp.get_string());
        return hx_worker_status::copy_failed;
    }

    VD_path backup;
    const hx_worker_status placed = put_plain_in_place(name, path, plain_temp, source, backup);
    if (placed != hx_worker_status::done) return placed;
    VD_trace::message(name, L"Replacing original file done\n");

    copy_special_information(name, driver, backup, path);
    carried_tags tags;
    tags.read(name, backup);
    source.release();
    if (!backup_removed(name, DeleteFileW(backup.get_string()) != FALSE, backup)) return hx_worker_status::move_failed;
    VD_trace::message(name, L"Original backup file removed\n");
    attributes.restore(name);
    if (!times.restore() && preserve) VD_trace::message(name, L"Unable to set file times!\n");
    tags.write(name, path);
    if (decrypted) *decrypted = 1;
    VD_trace::message(name, L"File decrypted ok\n");
    return hx_worker_status::done;
}
