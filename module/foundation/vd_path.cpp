/*
 * Implements a path string that carries two things beside its text: a shell item ID list and
 * facts_, a set of answers already obtained. Queries such as is_file, is_root and is_remote look
 * in facts_ first and record what they learn, so repeating the question costs no system call;
 * exists and the attribute calls ask the system each time. A member that edits the text in place
 * must call forget afterwards, or the old list and answers would describe another path. The name
 * operations leave the object's text alone and return new paths.
 */
#include "vd_path.h"

#include "vd_handle.h"

#include <cstring>
#include <cwchar>
#include <memory>

namespace vd {

// Counts the bytes of the whole list with its two-byte end mark. Each item starts with its own
// size and a size of 0 is the mark, so one item of 20 bytes gives 22. The list must have its mark,
// which alone ends the loop.
size_t id_list_size(const ITEMIDLIST* list) {
    if (!list) return 0;
    const BYTE* p = reinterpret_cast<const BYTE*>(list);
    size_t size = 0;
    for (;;) {
        USHORT cb;
        // Copied out with memcpy because an item may start at an odd address.
        memcpy(&cb, p + size, sizeof cb);
        if (cb == 0) return size + sizeof(USHORT);
        size += cb;
    }
}

// The copy comes from CoTaskMemAlloc, so its owner must free it with CoTaskMemFree. Null gives
// null; running out of memory throws.
ITEMIDLIST* copy_id_list(const ITEMIDLIST* list) {
    if (!list) return nullptr;
    const size_t size = id_list_size(list);
    auto* copy = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (!copy) throw std::bad_alloc();
    // Copies the items alone, as the mark is written by hand below. A list without items copies 0
    // bytes and still gets its mark.
    memcpy(copy, list, size - sizeof(USHORT));
    copy[size - 2] = copy[size - 1] = 0;
    return reinterpret_cast<ITEMIDLIST*>(copy);
}

}  // namespace vd

namespace {

bool is_ascii_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

wchar_t lower_ascii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

bool starts_with_no_case(const wchar_t* text, const wchar_t* prefix, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (lower_ascii(text[i]) != lower_ascii(prefix[i])) return false;
    return true;
}

// The remaining text is exactly the folder-key marker, in any case.
bool rest_is_marker(const wchar_t* rest) {
    static constexpr wchar_t marker[] = L".hxkey";
    // A text shorter than the marker already differs at its NUL, so nothing beyond its end is
    // read.
    for (size_t i = 0; i < 6; ++i)
        if (lower_ascii(rest[i]) != marker[i]) return false;
    return rest[6] == 0;
}

// Lets the callers scan a null string as an empty one.
const wchar_t* text_of(const VD_string& s) { return s.get_string() ? s.get_string() : L""; }

// Opens a file or, failing that, a folder (backup semantics) for its times.
vd::unique_file open_for_times(const wchar_t* path, DWORD access) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    vd::unique_file file(CreateFileW(path, access, share, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) file.reset(CreateFileW(path, access, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file;
}

}  // namespace

VD_path::VD_path(const VD_path& other)
    : VD_string(other), id_list_(vd::copy_id_list(other.id_list_.get())), facts_(other.facts_) {}

VD_path::VD_path(VD_path&& other) noexcept
    : VD_string(std::move(other)), id_list_(std::move(other.id_list_)), facts_(other.facts_) {
    // The text has moved away, so the answers about it must not stay behind.
    other.facts_ = 0;
}

VD_path::VD_path(HMODULE module) {
    wchar_t buffer[261] = {};
    const DWORD n = GetModuleFileNameW(module, buffer, 261);
    // A result of 261 means the name did not fit and was cut off. The path then stays empty, as it
    // does on failure.
    if (n > 0 && n < 261) VD_string::operator=(buffer);
}

VD_path::VD_path(int special_folder, bool create) {
    wchar_t buffer[MAX_PATH + 1] = {};
    if (SHGetSpecialFolderPathW(nullptr, buffer, special_folder, create ? TRUE : FALSE)) VD_string::operator=(buffer);
}

VD_path& VD_path::operator=(const VD_path& other) {
    if (this == &other) return *this;
    // Made before anything changes, because the copy can throw; this path then still has its old
    // text, list and facts together.
    vd::unique_id_list list(vd::copy_id_list(other.id_list_.get()));
    VD_string::operator=(other);
    id_list_ = std::move(list);
    facts_ = other.facts_;
    return *this;
}

VD_path& VD_path::operator=(VD_path&& other) noexcept {
    if (this == &other) return *this;
    VD_string::operator=(std::move(other));
    id_list_ = std::move(other.id_list_);
    facts_ = std::exchange(other.facts_, 0);
    return *this;
}

VD_path::~VD_path() = default;

void VD_path::forget() {
    id_list_.reset();
    facts_ = 0;
}

// Keeps a copy, so list stays with the caller; null clears the stored list. The text is left as it
// is.
void VD_path::set_id_list(const ITEMIDLIST* list) {
    id_list_.reset(vd::copy_id_list(list));
}

VD_path& VD_path::assign(const VD_string& text) {
    // Assigning the path to itself changes no text, so the ID list and the facts may stay.
    if (static_cast<const VD_string*>(this) == &text) return *this;
    VD_string::operator=(text);
    forget();
    return *this;
}

VD_path& VD_path::assign(const wchar_t* text) {
    if (text && text == get_string()) return *this;
    VD_string::operator=(text);
    forget();
    return *this;
}

VD_path& VD_path::append(const wchar_t* text) {
    VD_string::append(text);
    forget();
    return *this;
}

VD_path& VD_path::append(const wchar_t* text, size_t count) {
    VD_string::append(text, count);
    forget();
    return *this;
}

VD_path VD_path::operator+=(const VD_string& other) {
    VD_string::operator+=(other);
    forget();
    return *this;
}

VD_path VD_path::operator+=(const wchar_t* text) {
    VD_string::operator+=(text);
    forget();
    return *this;
}

VD_path VD_path::operator+=(const char* ansi) {
    VD_string::operator+=(ansi);
    forget();
    return *this;
}

void VD_path::truncate_right(size_t count) {
    VD_string::truncate_right(count);
    forget();
}

VD_path VD_path::operator+(const wchar_t* text) const { return VD_path(VD_string::operator+(text)); }

VD_path VD_path::operator+(const VD_string& text) const { return VD_path(VD_string::operator+(text.get_string())); }

VD_path VD_path::operator+(const char* ansi) const { return VD_path(VD_string::operator+(ansi)); }

// Joins with exactly one backslash between the two parts: "C:\dir" and "a" give "C:\dir\a", and so
// do "C:\dir\" and "\a". An empty path becomes the tail itself, null changes nothing, and an empty
// tail leaves the path ending in a backslash.
VD_path& VD_path::append_component(const wchar_t* tail) {
    if (!tail) return *this;
    if (is_empty()) return assign(tail);
    const bool own = get_string()[length() - 1] == L'\\';
    const bool theirs = tail[0] == L'\\';
    if (own && theirs)
        append(tail + 1);
    else if (!own && !theirs)
        append(L"\\").append(tail);
    else
        append(tail);
    return *this;
}

// A field of facts_ that is 0 has not been answered yet: the result is false and answer stays
// unset. For that reason a "no" needs a non-zero value of its own, as with root_no beside
// root_yes.
bool VD_path::cached(std::uint16_t mask, std::uint16_t yes, bool& answer) const {
    const std::uint16_t v = facts_ & mask;
    if (!v) return false;
    answer = v == yes;
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Queries

bool VD_path::exists() const {
    if (is_empty()) return false;
    const DWORD attributes = GetFileAttributesW(get_string());
    // The error is read straight after the failed call, before another call can replace it.
    return exists_from(attributes, attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0);
}

bool VD_path::exists_from(DWORD attributes, DWORD error) {
    // The file is there but its content is refused (the encrypting file system's errors).
    return attributes != INVALID_FILE_ATTRIBUTES || (error >= 6000 && error <= 6199);
}

DWORD VD_path::attributes() const { return is_empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(get_string()); }

bool VD_path::has_attribute(DWORD bit) const {
    const DWORD a = attributes();
    // INVALID_FILE_ATTRIBUTES has all bits set; without the first test a missing file would seem
    // to have every attribute.
    return a != INVALID_FILE_ATTRIBUTES && (a & bit);
}

bool VD_path::is_read_only() const { return has_attribute(FILE_ATTRIBUTE_READONLY); }

bool VD_path::is_hidden() const { return has_attribute(FILE_ATTRIBUTE_HIDDEN); }

bool VD_path::is_system() const { return has_attribute(FILE_ATTRIBUTE_SYSTEM); }

bool VD_path::is_drive_letter_root() const {
    const size_t n = length();
    const wchar_t* s = get_string();
    // Matches "C:" and "C:\". The length is tested first, so an empty path never gets as far as
    // reading s.
    return (n == 2 || (n == 3 && s[2] == L'\\')) && s[1] == L':' && is_ascii_letter(s[0]);
}

// True means "not a directory", so a path that does not exist also answers true. The answer is
// kept until the text changes, even if a folder appears there later. A bare drive root is answered
// without touching the disk.
bool VD_path::is_file() const {
    if (is_empty()) return false;
    bool answer;
    if (cached(kind_mask, kind_file, answer)) return answer;
    if (is_drive_letter_root()) {
        record(kind_mask, kind_directory);
        record(root_mask, root_yes);
        return false;
    }
    const bool directory = PathIsDirectoryW(get_string()) != FALSE;
    record(kind_mask, directory ? kind_directory : kind_file);
    return !directory;
}

bool VD_path::is_root() const {
    if (is_empty()) return false;
    bool answer;
    if (cached(root_mask, root_yes, answer)) return answer;
    // PathIsRootW does not take "C:" without its backslash as a root; the second test adds it.
    const bool root = PathIsRootW(get_string()) || is_drive_letter_root();
    record(root_mask, root ? root_yes : root_no);
    // A root is a directory, so a later is_file needs no disk access.
    if (root) record(kind_mask, kind_directory);
    return root;
}

// GetDriveTypeW and GetVolumeInformationW want the closing backslash: "\\server\share" becomes
// "\\server\share\".
VD_string VD_path::volume_root() const {
    VD_string root = get_root();
    if (root.length() && root.get_string()[root.length() - 1] != L'\\') root.append(L"\\");
    return root;
}

// The type is stored plus one, since 0 in the field means not asked yet: DRIVE_FIXED, 3, is kept
// as 4 and read back as 3. A type too large for the field is returned but not stored.
UINT VD_path::drive_type() const {
    const unsigned known = (facts_ & drive_type_mask) >> drive_type_shift;
    if (known) return known - 1;
    const VD_string root = volume_root();
    const UINT type = root.is_empty() ? DRIVE_NO_ROOT_DIR : GetDriveTypeW(root.get_string());
    if (type < (drive_type_mask >> drive_type_shift)) record(drive_type_mask, static_cast<std::uint16_t>((type + 1) << drive_type_shift));
    return type;
}

bool VD_path::is_remote() const {
    if (is_empty()) return false;
    bool answer;
    if (cached(remote_mask, remote_yes, answer)) return answer;
    const VD_path root = get_root();
    bool remote = false;
    if (root.is_not_empty()) {
        // The first test finds "\\server\share" from the text alone; the second finds network
        // drives mapped to a letter.
        remote = PathIsUNCServerShareW(root.get_string()) || drive_type() == DRIVE_REMOTE;
    }
    record(remote_mask, remote ? remote_yes : remote_no);
    return remote;
}

bool VD_path::is_cdrom() const {
    if (is_empty()) return false;
    bool answer;
    if (cached(cdrom_mask, cdrom_yes, answer)) return answer;
    const VD_string root = volume_root();
    bool cdrom = false;
    if (root.is_not_empty() && drive_type() == DRIVE_CDROM) {
        // A writable UDF disc behaves like a removable disk, not like a pressed or finalised disc.
        wchar_t file_system[MAX_PATH + 1] = {};
        DWORD flags = 0;
        const bool writable_udf =
            GetVolumeInformationW(root.get_string(), nullptr, 0, nullptr, nullptr, &flags, file_system, MAX_PATH + 1) &&
            VD_string(file_system).equals_no_case(L"UDF") && !(flags & FILE_READ_ONLY_VOLUME);
        // If the volume cannot be read, for example with no disc in the drive, writable_udf is
        // false and the drive counts as a CD-ROM. That answer is recorded, so a disc inserted
        // later does not change it for this object.
        cdrom = !writable_udf;
    }
    record(cdrom_mask, cdrom ? cdrom_yes : cdrom_no);
    return cdrom;
}

bool VD_path::is_on_numbered_device() const {
    if (is_empty()) return false;
    bool answer;
    if (cached(numbered_mask, numbered_yes, answer)) return answer;
    const bool yes = query_numbered_device();
    record(numbered_mask, yes ? numbered_yes : numbered_no);
    return yes;
}

// Tells whether the volume lies on a storage device whose number is not 0. Device 0, a drive that
// is neither fixed nor removable, and a failed query all answer false. The path must not be empty,
// which is_on_numbered_device checks.
bool VD_path::query_numbered_device() const {
    const wchar_t* s = get_string();
    VD_string device;
    if (s[0] == L'\\' && s[1] == L'\\' && s[2] == L'?') {
        device = s;
    } else {
        const VD_string root = volume_root();
        if (root.is_empty()) return false;
        const UINT type = drive_type();
        if (type != DRIVE_REMOVABLE && type != DRIVE_FIXED) return false;
        // "C:\dir\a.txt" leads to "\\.\C:", the volume itself. It has no closing backslash, as
        // that would name the root folder instead.
        device = VD_stringf(L"\\\\.\\%c:", root.get_string()[0]);
    }
    // Access 0 is enough to ask for the device number and needs no right to read the volume.
    vd::unique_file volume(CreateFileW(device.get_string(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!volume) return false;
    STORAGE_DEVICE_NUMBER number{};
    DWORD returned = 0;
    if (!DeviceIoControl(volume.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number,
                         &returned, nullptr))
        return false;
    return returned >= sizeof number && number.DeviceNumber != 0;
}

// Compares the text alone, ignoring case for ASCII letters only. A folder is not under itself.
bool VD_path::is_under(const VD_path& folder) const {
    const size_t n = length(), m = folder.length();
    if (m == 0 || n <= m) return false;
    const wchar_t* s = get_string();
    const wchar_t* f = folder.get_string();
    if (!starts_with_no_case(s, f, m)) return false;
    // The prefix must end at a separator: "C:\database\x" is not under "C:\data", because s[7] is
    // 'b'. A folder such as "C:\" brings its separator along, so its own last character is tested
    // too.
    return s[m] == L'\\' || f[m - 1] == L'\\';
}

// A null path equals only another null path. Other paths are first compared as text, and the file
// system is asked for long names only when that fails and the roots agree. This way an 8.3 short
// name matches the long name of the same existing file.
bool VD_path::equals(const VD_path& other) const {
    if (is_null() || other.is_null()) return is_null() && other.is_null();
    if (equals_no_case(other)) return true;
    if (!get_root().equals_no_case(other.get_root())) return false;
    return get_full_path().get_long_path().equals_no_case(other.get_full_path().get_long_path());
}

// An ordering by character code with two exceptions. A rest that is exactly the marker comes
// before everything else, even the end of the text, so "dir.hxkey" sorts before "dir". A backslash
// comes before other characters, so "a\b" sorts before "a.b" although '.' has the lower code.
// Apart from the marker, case counts.
bool VD_path::less(const VD_path& other) const {
    const wchar_t* a = text_of(*this);
    const wchar_t* b = text_of(other);
    for (size_t i = 0;; ++i) {
        const bool a_marker = rest_is_marker(a + i);
        const bool b_marker = rest_is_marker(b + i);
        if (a_marker != b_marker) return a_marker;
        if (a_marker) return false;  // the same marker in both: equal from here on
        const wchar_t ca = a[i], cb = b[i];
        if (ca == cb) {
            // Both texts end here, so i never runs past a NUL.
            if (ca == 0) return false;
            continue;
        }
        if (ca == 0) return true;
        if (cb == 0) return false;
        if (ca == L'\\') return true;
        if (cb == L'\\') return false;
        return ca < cb;
    }
}

// ---------------------------------------------------------------------------------------------------
// Name operations

VD_path VD_path::get_root() const {
    if (is_empty()) return VD_path(L"");
    // PathStripToRootW shortens its buffer in place, so it gets a copy.
    std::unique_ptr<wchar_t[]> copy(duplicate());
    PathStripToRootW(copy.get());
    return VD_path(copy.get());
}

VD_path VD_path::get_file_name() const {
    // A root has no name of its own; otherwise "C:" would be returned as one.
    if (is_empty() || is_root()) return VD_path(L"");
    const wchar_t* s = get_string();
    const wchar_t* slash = wcsrchr(s, L'\\');
    return VD_path(slash ? slash + 1 : s);
}

// The text after the last dot of the name, without the dot: "a.tar.gz" gives "gz". Dots in folder
// names do not count, as only the file name is searched.
VD_path VD_path::get_extension() const {
    const VD_path name = get_file_name();
    const wchar_t* dot = wcsrchr(text_of(name), L'.');
    return VD_path(dot ? dot + 1 : L"");
}

// The counterpart of get_extension: "a.tar.gz" gives "a.tar", and a name that starts with its only
// dot gives an empty text.
VD_path VD_path::get_base_name() const {
    const VD_path name = get_file_name();
    const wchar_t* s = text_of(name);
    const wchar_t* dot = wcsrchr(s, L'.');
    return dot ? VD_path(VD_string(s, static_cast<size_t>(dot - s))) : name;
}

VD_path VD_path::get_parent() const {
    if (is_empty() || is_root()) return VD_path(L"");
    const wchar_t* s = get_string();
    const wchar_t* back = wcsrchr(s, L'\\');
    const wchar_t* fwd = wcsrchr(s, L'/');
    // The separator further right wins, whichever of the two kinds it is.
    const wchar_t* sep = (fwd && (!back || fwd > back)) ? fwd : back;
    if (!sep) return VD_path(L"");
    VD_path parent(VD_string(s, static_cast<size_t>(sep - s)));
    // "C:\a.txt" is cut to "C:", which means the current folder of that drive; the backslash makes
    // it the root again.
    if (parent.length() == 2 && parent.get_string()[1] == L':') parent.append(L"\\");
    // Returning empty instead of the same path lets a loop that climbs from parent to parent end.
    if (parent.equals_no_case(*this)) return VD_path(L"");
    return parent;
}

VD_path VD_path::get_full_path() const {
    if (is_empty()) return *this;
    const DWORD needed = GetFullPathNameW(get_string(), 0, nullptr, nullptr);
    if (needed == 0) return *this;
    std::unique_ptr<wchar_t[]> buffer(new wchar_t[needed + 1]);
    const DWORD n = GetFullPathNameW(get_string(), needed + 1, buffer.get(), nullptr);
    // The first call counts the NUL, the second does not: "C:\a" gives 5 and then 4. A result
    // above needed means the path has grown between the calls and did not fit, so the path is
    // returned as it was.
    if (n == 0 || n > needed) return *this;
    return VD_path(buffer.get());
}

VD_path VD_path::get_long_path() const {
    if (is_empty()) return *this;
    const DWORD needed = GetLongPathNameW(get_string(), nullptr, 0);
    // GetLongPathNameW fails for a path that does not exist, which then comes back unchanged.
    if (needed == 0) return *this;
    std::unique_ptr<wchar_t[]> buffer(new wchar_t[needed + 1]);
    const DWORD n = GetLongPathNameW(get_string(), buffer.get(), needed + 1);
    if (n == 0 || n > needed) return *this;
    return VD_path(buffer.get());
}

// Returns the path itself while it is free, else the first free numbered name: for an existing
// "a.txt" it tries "a (1).txt", then "a (2).txt". Nothing is created on disk. The result is empty
// when all 65535 numbers are taken.
VD_path VD_path::make_unique() const {
    if (!exists()) return *this;
    const VD_path parent = get_parent();
    const VD_path base = get_base_name();
    const VD_path extension = get_extension();
    for (int n = 1; n <= 65535; ++n) {
        VD_string name = VD_stringf(L"%s (%d)", text_of(base), n);
        if (extension.is_not_empty()) name.append(L".").append(text_of(extension));
        VD_path candidate = parent;
        // One backslash between folder and name, also when the folder is a drive's root.
        candidate.append_component(name.get_string());
        if (!candidate.exists()) return candidate;
    }
    return VD_path(L"");
}

// ---------------------------------------------------------------------------------------------------
// Changes

bool VD_path::change_attribute(DWORD bit, bool on) const {
    const DWORD a = attributes();
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    // Starts from the current attributes because SetFileAttributesW replaces the whole set; the
    // other bits would be lost otherwise.
    const DWORD wanted = on ? (a | bit) : (a & ~bit);
    return SetFileAttributesW(get_string(), wanted) != FALSE;
}

bool VD_path::set_read_only(bool on) const { return change_attribute(FILE_ATTRIBUTE_READONLY, on); }

bool VD_path::set_hidden(bool on) const { return change_attribute(FILE_ATTRIBUTE_HIDDEN, on); }

// A null pointer skips that time. False means the path is empty, could not be opened or gave no
// times.
bool VD_path::get_file_times(FILETIME* creation, FILETIME* last_access, FILETIME* last_write) const {
    if (is_empty()) return false;
    vd::unique_file file = open_for_times(get_string(), FILE_READ_ATTRIBUTES);
    return file && GetFileTime(file.get(), creation, last_access, last_write);
}

bool VD_path::set_file_times(const FILETIME* creation, const FILETIME* last_access, const FILETIME* last_write) const {
    if (is_empty()) return false;
    // Only the right to write attributes is requested, not access to the content. A time passed as
    // null stays as it is.
    vd::unique_file file = open_for_times(get_string(), FILE_WRITE_ATTRIBUTES);
    return file && SetFileTime(file.get(), creation, last_access, last_write);
}
