#include "hx_se_file_scan.h"

#include "hx_driver_names.h"
#include "hx_se_probe_pool.h"
#include "hx_se_tags.h"
#include "vd_handle.h"
#include "vd_trace.h"

#include <cwchar>

namespace {

// FileStandardInformation (class 5) as the native call fills it.
struct standard_information {
    LARGE_INTEGER allocation_size;
    LARGE_INTEGER end_of_file;
    ULONG number_of_links;
    BOOLEAN delete_pending;
    BOOLEAN directory;
};
static_assert(sizeof(standard_information) == 24);
constexpr int k_file_standard_information = 5;

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The source without trailing separators (a drive root keeps its backslash), so that the source's own
// entry is named by its name.
VD_path trimmed(const VD_path& source) {
    VD_path p = source;
    // "C:\dir\\" loses both trailing backslashes, while "C:\" stops at length 3 with a colon in
    // second place. The length test comes first, so an empty path is never indexed and a lone
    // separator stays.
    while (p.length() > 1 && is_separator(p.get_string()[p.length() - 1]) &&
           !(p.length() == 3 && p.get_string()[1] == L':'))
        p.truncate_right(1);
    return p;
}

// The text before the last separator, with a backslash behind a drive colon.
VD_path base_of(const VD_path& source) {
    const wchar_t* text = source.get_string();
    if (!text) return VD_path(L"");
    size_t cut = 0;
    bool found = false;
    for (size_t i = 0; text[i]; ++i)
        if (is_separator(text[i])) {
            cut = i;
            found = true;
        }
    if (!found) return VD_path(L"");
    VD_path base(VD_string(text, cut));
    // For "C:\in" the cut is 2 and leaves "C:", which Windows reads as the drive's current folder;
    // the added backslash makes it the root. "C:\data\in" is cut at 7 and gives "C:\data"
    // unchanged.
    if (cut > 0 && text[cut - 1] == L':') base.append(L"\\");
    return base;
}

using hx_driver_names::is_view_marker;

// A path as a key for comparing names of one file: full, lower case, without trailing view markers
// (the driver's views of a name all name the same file).
std::wstring name_key(const wchar_t* path) {
    std::wstring out;
    if (!path || !*path) return out;
    // With no buffer the call returns the size including the terminator, with a buffer the length
    // without it: "C:\a" gives 5, then 4.
    const DWORD n = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (n == 0) return out;
    out.resize(n);
    const DWORD got = GetFullPathNameW(path, n, out.data(), nullptr);
    // A result of n or more means the buffer no longer fits, for example because the current
    // folder changed between the calls. The key is then empty, as for any other failure.
    if (got == 0 || got >= n) return {};
    out.resize(got);
    while (!out.empty() && is_view_marker(out.back())) out.pop_back();
    CharLowerBuffW(out.data(), static_cast<DWORD>(out.size()));
    return out;
}

std::wstring file_name_of(const std::wstring& path) {
    const size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

}  // namespace

VD_string HX_se_file_scan::file_info::to_string() const {
    return VD_stringf(L"HX_se_file_scan::file_info{path='%s',length=%d}", path_.get_string() ? path_.get_string() : L"",
                      size_);
}

void HX_se_file_scan::file_info::get(QOR_dlp& dlp, VD_nt& nt) {
    probe(dlp, nt, nullptr);
    report();
}

void HX_se_file_scan::file_info::probe(QOR_dlp& dlp, VD_nt& nt, HX_se_build_timing* timing) {
    const wchar_t* path = path_.get_string() ? path_.get_string() : L"";
    skipped_ = open_failed_ = too_large_ = has_identity_ = false;
    tag_status_ = S_OK;
    vd::unique_file file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        open_failed_ = skipped_ = true;
        return;
    }
    standard_information info{};
    IO_STATUS_BLOCK io{};
    if (listed_) {
        // A plain file's size from its listing: asking the open file again costs a round trip to the file
        // system's server per file, the scan's largest share after the opens themselves.
        if (listed_size_ >= 0x100000000ULL)
            too_large_ = skipped_ = true;
        else
            size_ = static_cast<uint32_t>(listed_size_);
    } else if (nt.query_information_file(file.get(), &io, &info, sizeof info, k_file_standard_information) >= 0) {
        if (info.end_of_file.QuadPart >= 0x100000000LL)
            too_large_ = skipped_ = true;
        else
            size_ = static_cast<uint32_t>(info.end_of_file.QuadPart);
        if (info.directory) dir_ = true;
    }
    // A folder's identity, from the same open, lets the walk know a folder it has entered already.
    BY_HANDLE_FILE_INFORMATION identity{};
    if (dir_ && !skipped_ && GetFileInformationByHandle(file.get(), &identity)) {
        identity_ = {identity.dwVolumeSerialNumber,
                     (static_cast<uint64_t>(identity.nFileIndexHigh) << 32) | identity.nFileIndexLow};
        has_identity_ = true;
    }
    file.reset();
    if (skipped_) return;

    QOR_dlp_tags tags;
    {
        HX_se_timed timed(timing, HX_se_build_timing::tag_queries);
        tag_status_ = hx_se::get_tags(dlp, path, tags);
    }
    tag_length_ = tag_status_ == S_OK ? tags.size() : 0;
}

void HX_se_file_scan::file_info::report() const {
    static constexpr wchar_t name[] = L"HX_se_file_scan::file_info::get";
    const wchar_t* path = path_.get_string() ? path_.get_string() : L"";
    VD_trace::message(name, L"path: %s", path);
    if (open_failed_) {
        VD_trace::message(name, L"Failed to open file: %s\n", path);
        return;
    }
    if (too_large_) {
        VD_trace::message(name, L"File too large: %s\n", path);
        return;
    }
    if (tag_status_ != S_OK)
        VD_trace::message(name, L"Failed to get tag data: %s %08X\n", path, static_cast<unsigned>(tag_status_));
    else
        VD_trace::message(name, L"File %s has %d bytes in WQTA tag data\n", path, static_cast<int>(tag_length_));
}

HX_se_file_scan::HX_se_file_scan(const VD_path& source, QOR_dlp& dlp, const VD_path& own_output,
                                 HX_se_build_timing* timing)
    : own_full_(name_key(own_output.get_string())), timing_(timing) {
    // The output's name and key must be set before add runs below, because add already tests the
    // source against them.
    own_name_ = file_name_of(own_full_);
    const VD_path first = trimmed(source);
    base_ = base_of(first);
    add(first, dlp);
}

bool HX_se_file_scan::is_own_output(const VD_path& path) const {
    // The key is empty when no output was given or its full path could not be worked out; nothing
    // is left out then.
    if (own_full_.empty()) return false;
    // The file name first: the full path is worked out only for a name that matches.
    std::wstring name = file_name_of(path.get_string() ? path.get_string() : L"");
    while (!name.empty() && is_view_marker(name.back())) name.pop_back();
    if (name.size() != own_name_.size()) return false;
    CharLowerBuffW(name.data(), static_cast<DWORD>(name.size()));
    return name == own_name_ && name_key(path.get_string()) == own_full_;
}

HX_se_file_scan::~HX_se_file_scan() = default;

bool HX_se_file_scan::leaves_out(const VD_path& path) const {
    if (!is_own_output(path)) return false;
    VD_trace::message(L"HX_se_file_scan::add", L"Leaving out the archive being built: %s\n", path.get_string());
    return true;
}

void HX_se_file_scan::push(const VD_path& path, uint32_t attributes, QOR_dlp& dlp) {
    // Tested before the probe, so that the archive being written is not opened or asked for tags.
    if (leaves_out(path)) return;
    file_info entry(path);
    entry.set_attributes(attributes);
    entry.probe(dlp, nt_, timing_);
    entry.report();
    if (!entry.is_skipped()) pending_.push_back(std::move(entry));
}

void HX_se_file_scan::probe_all(std::vector<file_info>& entries, QOR_dlp& dlp) {
    // A pool once made also takes later listings with a single entry. One that has no threads is
    // kept too: its probe returns false and the loop below does the work with this scan's own
    // connection.
    if (entries.size() > 1 && !pool_) pool_ = std::make_unique<HX_se_probe_pool>(timing_);
    if (pool_ && pool_->probe(entries)) return;
    for (file_info& entry : entries) entry.probe(dlp, nt_, timing_);
}

void HX_se_file_scan::add(const VD_path& path, QOR_dlp& dlp) {
    VD_trace::message(L"HX_se_file_scan::add", L"path: %s", path.get_string() ? path.get_string() : L"");
    const DWORD attributes = GetFileAttributesW(path.get_string() ? path.get_string() : L"");
    // INVALID_FILE_ATTRIBUTES has every bit set and would read as all attributes at once, so 0
    // stands for unknown. Whether the entry is skipped is left to the probe.
    push(path, attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes, dlp);
}

bool HX_se_file_scan::enter(const file_info& folder) {
    std::pair<uint32_t, uint64_t> identity;
    // A folder whose identity cannot be read is listed: its path grows with each round of a loop, so
    // such a walk still ends where the names get too long to open.
    if (!folder.get_identity(identity) || entered_.insert(identity).second) return true;
    VD_trace::message(L"HX_se_file_scan::next", L"Leaving out a folder entered before: %s\n",
                      folder.get_path().get_string() ? folder.get_path().get_string() : L"");
    return false;
}

bool HX_se_file_scan::next(file_info& out, QOR_dlp& dlp) {
    do {
        if (pending_.empty()) return false;
        out = pending_.back();
        pending_.pop_back();
    } while (out.is_dir() && !enter(out));
    if (!out.is_dir()) return true;

    VD_path pattern = out.get_path();
    pattern.append(L"\\*");
    WIN32_FIND_DATAW fd;
    vd::unique_find find(FindFirstFileW(pattern.get_string(), &fd));
    if (!find) return true;  // a folder that cannot be listed adds nothing
    std::vector<file_info> children;
    do {
        const wchar_t* n = fd.cFileName;
        if (std::wcscmp(n, L".") == 0 || std::wcscmp(n, L"..") == 0) continue;
        // The folder-key marker stays with the folder it protects; it never travels in an archive.
        if (_wcsicmp(n, L".hxkey") == 0) continue;
        VD_path child = out.get_path();
        child.append(L"\\");
        child.append(n);
        if (leaves_out(child)) continue;
        children.emplace_back(child);
        children.back().set_attributes(fd.dwFileAttributes);
        if (!(fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            children.back().set_listed_size((static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
    } while (FindNextFileW(find.get(), &fd));
    find.reset();
    probe_all(children, dlp);
    for (file_info& child : children) {
        child.report();
        if (!child.is_skipped()) pending_.push_back(std::move(child));
    }
    return true;
}

VD_string HX_se_file_scan::relative_name(const VD_path& path) const { return HX_se_relative_name(base_, path); }

VD_string HX_se_relative_name(const VD_path& base, const VD_path& path) {
    VD_string rest;
    // With base "C:\data", the path "C:\data\in\a.txt" gives "\in\a.txt"; with base "C:\",
    // "C:\in\a.txt" gives "in\a.txt".
    if (!path.mid(base.length(), rest)) return VD_string(L"");
    return rest;
}
