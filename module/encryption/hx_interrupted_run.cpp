#include "hx_interrupted_run.h"

#include "hx_worker_names.h"
#include "vd_handle.h"
#include "vd_trace.h"

#include <cwctype>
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

void HX_interrupted_run::settle_backup(const VD_path& backup, bool wiping, VD_secure_delete_progress* progress) {
    // The run that left it had put its result in the file's place: the same content, held in the other
    // state. Anything else is not known to be a copy of the file and stays.
    ULONGLONG file_size = 0, backup_size = 0;
    GUID file_key{}, backup_key{};
    if (!content_size(path_, file_size) || !content_size(backup, backup_size) || file_size != backup_size) return;
    if (!key_of(path_, file_key) || !key_of(backup, backup_key) || IsEqualGUID(file_key, backup_key)) return;
    if (IsEqualGUID(backup_key, GUID_NULL) && wiping) {
        VD_secure_delete::secure_delete((backup + plain).get_string(), progress);
        remove(backup, backup + plain, L"backup file");
        return;
    }
    remove(backup, backup + raw, L"backup file");
}

std::vector<VD_path> HX_interrupted_run::backups() const {
    // One listing of the folder for every slot, rather than a probe of each of its 99 names.
    std::vector<VD_path> found;
    const VD_path pattern = path_ + L"??" + backup_marker;
    WIN32_FIND_DATAW entry;
    vd::unique_find search(FindFirstFileW(pattern.get_string(), &entry));
    if (!search) return found;
    do {
        // The pattern's "?" also matches other characters than digits: the slot must be 01..99.
        const size_t length = wcslen(entry.cFileName);
        if (length < 3) continue;
        const wchar_t* digits = entry.cFileName + length - 3;
        if (!iswdigit(digits[0]) || !iswdigit(digits[1])) continue;
        const int n = (digits[0] - L'0') * 10 + (digits[1] - L'0');
        if (n >= 1) found.push_back(backup_of(path_, n));
    } while (FindNextFileW(search.get(), &entry));
    return found;
}

void HX_interrupted_run::settle(bool wiping, VD_secure_delete_progress* progress) {
    const std::vector<VD_path> found = backups();
    std::vector<VD_path> backups(found);
    const VD_path temp = temp_of(path_);
    const bool temp_left = presence_of(temp) == presence::present;
    // A wipe renames the overwritten backup twice before deleting it; the names depend only on the
    // backup name's length, the same for every slot.
    const VD_path wiped_backup = backup_of(path_, 1) + plain;
    const VD_path hidden[] = {VD_path(VD_secure_delete::hidden_name(wiped_backup.get_string(), 0)),
                              VD_path(VD_secure_delete::hidden_name(wiped_backup.get_string(), 1))};
    const bool hidden_left =
        presence_of(hidden[0]) == presence::present || presence_of(hidden[1]) == presence::present;
    if (backups.empty() && !temp_left && !hidden_left) return;

    const presence file = presence_of(path_);
    if (file == presence::unknown) return;
    if (file == presence::absent) {
        // Moved aside and never replaced. With more than one candidate nobody can tell which one it was.
        if (backups.size() != 1) {
            VD_trace::message(trace_name_, L"File %s is missing beside %d backups; left as they are\n",
                              path_.get_string(), static_cast<int>(backups.size()));
            return;
        }
        if (!move_back(backups.front())) return;
        backups.clear();
    }
    // The file is in its place: a temporary copy beside it never took that place, and the file holds the
    // content.
    if (temp_left) remove(temp, temp + raw, L"temporary file");
    for (const VD_path& backup : backups) settle_backup(backup, wiping, progress);
    for (const VD_path& name : hidden)
        if (presence_of(name) == presence::present) remove(name, name, L"wiped backup file");
}
