#include "vd_new_file.h"

namespace {

// Names tried before giving up: each attempt after the first lost a race for a name that was free a
// moment before, which a folder filling this fast can only do by design.
constexpr int k_attempts = 64;

bool name_taken(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

}  // namespace

bool VD_new_file::create(const VD_path& wanted, DWORD access, DWORD share, const view_of& view) {
    discard();
    for (int attempt = 0; attempt < k_attempts; ++attempt) {
        const VD_path candidate = wanted.make_unique();
        if (candidate.is_empty()) {
            SetLastError(ERROR_FILE_EXISTS);
            return false;
        }
        const VD_path opened = view ? view(candidate) : candidate;
        file_.reset(CreateFileW(opened.get_string(), access, share, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file_) {
            path_ = candidate;
            return true;
        }
        if (!name_taken(GetLastError())) return false;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return false;
}

bool VD_new_file::discard() {
    if (!file_) return true;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    const bool marked =
        SetFileInformationByHandle(file_.get(), FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
    file_.reset();
    return marked || DeleteFileW(path_.get_string()) != FALSE;
}
