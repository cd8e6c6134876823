#include "hx_interrupted_run.h"

#include "hx_worker_names.h"
#include "vd_handle.h"
#include "vd_trace.h"

#include <cwctype>
#include <string>
#include <vector>

namespace {

using namespace hx_worker_names;

bool content_size(const VD_path& path, ULONGLONG& size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.get_string(), GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    size = static_cast<ULONGLONG>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    return true;
}

}  // namespace

HX_interrupted_run::HX_interrupted_run(HX_driver_library_i* driver, const VD_path& path, const wchar_t* trace_name)
    : driver_(driver), path_(path), trace_name_(trace_name) {}

HX_interrupted_run::presence HX_interrupted_run::presence_of(const VD_path& path) {
    if (GetFileAttributesW(path.get_string()) != INVALID_FILE_ATTRIBUTES) return presence::present;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? presence::absent : presence::unknown;
}

bool HX_interrupted_run::key_of(const VD_path& path, GUID& key) const {
    HX_key_id_record* record = nullptr;
    const HRESULT status = driver_->get_file_key(path.get_string(), &record);
    const bool definite = status == 1 || (status == 0 && record);
    key = status == 0 && record ? record->guid : GUID_NULL;
    if (record) driver_->free_key_record(record);
    return definite;
}

bool HX_interrupted_run::remove(const VD_path& name, const VD_path& view, const wchar_t* what) {
    DeleteFileW(view.get_string());
    if (presence_of(name) == presence::absent) {
        VD_trace::message(trace_name_, L"Removed %s %s left by an interrupted run\n", what, name.get_string());
        return true;
    }
    VD_trace::last_error(trace_name_);
    VD_trace::message(trace_name_, L"Unable to remove %s %s left by an interrupted run!\n", what, name.get_string());
    return false;
}

bool HX_interrupted_run::move_back(const VD_path& backup) {
    // Through the raw views: the file moves as stored, whether its key is at hand or not.
    if (MoveFileW((backup + raw).get_string(), (path_ + raw).get_string()) &&
        presence_of(path_) == presence::present && presence_of(backup) == presence::absent) {
        VD_trace::message(trace_name_, L"Moved original file back from %s, left by an interrupted run\n",
                          backup.get_string());
        return true;
    }
    VD_trace::last_error(trace_name_);
    VD_trace::message(trace_name_, L"Unable to move original file back from %s!\n", backup.get_string());
    return false;
}

bool HX_interrupted_run::settle_backup(const VD_path& backup, bool wiping, VD_secure_delete_progress* progress) {
    // The run that left it had put its result in the file's place: the same content, held in the other
    // state. Anything else is not known to be a copy of the file and stays.
    ULONGLONG file_size = 0, backup_size = 0;
    GUID file_key{}, backup_key{};
    if (!content_size(path_, file_size) || !content_size(backup, backup_size) || file_size != backup_size) return true;
    if (!key_of(path_, file_key) || !key_of(backup, backup_key) || IsEqualGUID(file_key, backup_key)) return true;
    if (IsEqualGUID(backup_key, GUID_NULL) && wiping) {
        // Never deleted unwiped: a wipe that fails leaves the backup for the next run.
        if (VD_secure_delete::secure_delete((backup + plain).get_string(), progress) &&
            presence_of(backup) == presence::absent) {
            VD_trace::message(trace_name_, L"Wiped backup file %s left by an interrupted run\n", backup.get_string());
            return true;
        }
        VD_trace::last_error(trace_name_);
        VD_trace::message(trace_name_, L"Unable to wipe backup file %s left by an interrupted run!\n",
                          backup.get_string());
        return false;
    }
    return remove(backup, backup + raw, L"backup file");
}

namespace {

bool same_name(const wchar_t* a, size_t a_length, const std::wstring& b) {
    return a_length == b.size() &&
           CompareStringOrdinal(a, static_cast<int>(a_length), b.data(), static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

HX_interrupted_run::left_names HX_interrupted_run::find_left() const {
    // Every name a run leaves but the wiped ones starts with the file's own name, so one listing
    // restricted to names that start with it finds them: probing each name (99 backup slots) would
    // cost a lookup apiece, and a listing of the whole folder costs a look at every entry of it, which
    // made a run in a folder of thousands of files cost thousands of file-system calls.
    left_names left;
    const std::wstring path(path_.get_string() ? path_.get_string() : L"");
    const size_t slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos) return left;
    const std::wstring folder = path.substr(0, slash + 1);
    const std::wstring name = path.substr(slash + 1);
    const std::wstring temp = name + temp_suffix;
    WIN32_FIND_DATAW entry;
    vd::unique_find search(FindFirstFileW((path + L"*").c_str(), &entry));
    if (search) {
        do {
            const wchar_t* found = entry.cFileName;
            const size_t length = wcslen(found);
            if (same_name(found, length, temp)) {
                left.temp = true;
            } else if (length == name.size() + 3 && found[length - 1] == backup_marker[0] &&
                       same_name(found, name.size(), name) && iswdigit(found[length - 3]) &&
                       iswdigit(found[length - 2])) {
                const int n = (found[length - 3] - L'0') * 10 + (found[length - 2] - L'0');
                if (n >= 1) left.backups.push_back(backup_of(path_, n));
            }
        } while (FindNextFileW(search.get(), &entry));
    }
    // A wipe renames the overwritten backup twice before deleting it, to names that share nothing with
    // the file's name; they depend only on the backup name's length, the same for every slot, so the
    // two of them are asked for by name.
    const VD_path first_backup = backup_of(path_, 1);
    for (int which = 0; which < 2; ++which) {
        const VD_path wiped = wiping_name_of(first_backup, which);
        if (presence_of(wiped) == presence::present) left.wiped.push_back(wiped);
    }
    return left;
}

bool HX_interrupted_run::wipe_wiped(const VD_path& name, VD_secure_delete_progress* progress) {
    if (VD_secure_delete::secure_delete(name.get_string(), progress) && presence_of(name) == presence::absent) {
        VD_trace::message(trace_name_, L"Wiped backup file %s left by an interrupted wipe\n", name.get_string());
        return true;
    }
    VD_trace::last_error(trace_name_);
    VD_trace::message(trace_name_, L"Unable to wipe backup file %s left by an interrupted wipe!\n", name.get_string());
    return false;
}

bool HX_interrupted_run::settle(bool wiping, VD_secure_delete_progress* progress) {
    left_names left = find_left();
    if (left.backups.empty() && !left.temp && left.wiped.empty()) return true;
    std::vector<VD_path>& backups = left.backups;

    // A backup under a wipe's name was being overwritten, perhaps only in part, and its wipe began only
    // once the copy stood complete in the file's place: it is never the content, whatever else is found,
    // and its wipe is finished whether this run wipes or not (it may still hold plain text).
    bool wiped_all = true;
    for (const VD_path& name : left.wiped) wiped_all = wipe_wiped(name, progress) && wiped_all;
    if (!wiped_all) return false;

    const presence file = presence_of(path_);
    if (file == presence::unknown) {
        VD_trace::last_error(trace_name_);
        return false;
    }
    if (file == presence::absent) {
        // Moved aside and never replaced. With more than one candidate nobody can tell which one it was.
        if (backups.size() != 1) {
            VD_trace::message(trace_name_, L"File %s is missing beside %d backups; left as they are\n",
                              path_.get_string(), static_cast<int>(backups.size()));
            return false;
        }
        if (!move_back(backups.front())) return false;
        backups.clear();
    }
    // The file is in its place: a temporary copy beside it never took that place, and the file holds the
    // content. A temporary copy that stays (traced) is the worker's own copy step's business; a backup
    // that stays holds the content once more, which the run must not answer success over.
    if (left.temp) {
        const VD_path temp = temp_of(path_);
        remove(temp, temp + raw, L"temporary file");
    }
    bool settled = true;
    for (const VD_path& backup : backups) settled = settle_backup(backup, wiping, progress) && settled;
    return settled;
}
