#pragma once
// A file-system path with queries and name operations, and a small cache of facts about the file and
// its volume so that repeated queries are cheap. No operation throws on a file-system failure: each
// answers false or an empty path (allocation failure still raises std::bad_alloc).
#include "vd_handle.h"
#include "vd_string.h"

#include <cstdint>

namespace vd {
// An identifier list the shell (or copy_id_list) allocated, freed with CoTaskMemFree.
struct id_list_traits {
    using value_type = ITEMIDLIST*;
    static value_type invalid() noexcept { return nullptr; }
    static void close(value_type list) noexcept { ::CoTaskMemFree(list); }
};
using unique_id_list = unique_resource<id_list_traits>;
}  // namespace vd

class VD_path : public VD_string {
public:
    VD_path() = default;
    VD_path(const VD_string& text) : VD_string(text) {}
    VD_path(const VD_path& other);
    VD_path(VD_path&& other) noexcept;
    VD_path(const wchar_t* text) : VD_string(text) {}
    // The module's file name; empty on failure.
    explicit VD_path(HMODULE module);
    // A special folder (CSIDL_...), created when asked; empty on failure.
    VD_path(int special_folder, bool create);
    VD_path& operator=(const VD_path& other);
    VD_path& operator=(VD_path&& other) noexcept;
    VD_path& operator=(const VD_string& text) { return assign(text); }
    VD_path& operator=(const wchar_t* text) { return assign(text); }
    ~VD_path() override;

    // The ordering of path lists: the folder-key marker ".hxkey" first within its folder, then a
    // backslash before any other character, then character values; a proper prefix first.
    virtual bool less(const VD_path& other) const;
    bool operator<(const VD_path& other) const { return less(other); }

    // Queries; all false for an empty path.
    bool exists() const;
    // What exists answers, given GetFileAttributesW's answer for the path and the error of a failure.
    static bool exists_from(DWORD attributes, DWORD error);
    bool is_read_only() const;
    bool is_hidden() const;
    bool is_system() const;
    // Not a directory (a path that does not exist counts as a file).
    bool is_file() const;
    bool is_root() const;
    bool is_remote() const;
    bool is_cdrom() const;
    // On a storage device whose number is not 0 (a second disk, a removable one).
    bool is_on_numbered_device() const;
    bool is_under(const VD_path& folder) const;
    // The same file: equal text, or the same long form of the full path (case-insensitive).
    bool equals(const VD_path& other) const;

    // Name operations.
    VD_path get_root() const;
    VD_path get_file_name() const;
    VD_path get_extension() const;
    VD_path get_base_name() const;
    VD_path get_parent() const;
    VD_path get_full_path() const;
    VD_path get_long_path() const;
    // The path itself when nothing exists there, else the first free "name (N).ext" in its folder.
    VD_path make_unique() const;

    // Changes. Plain text assignment and appending drop the cached facts and the identifier list.
    VD_path& assign(const VD_string& text);
    VD_path& assign(const wchar_t* text);
    VD_path& append_component(const wchar_t* tail);
    VD_path& append(const wchar_t* text);
    VD_path& append(const wchar_t* text, size_t count);
    VD_path operator+=(const VD_string& other);
    VD_path operator+=(const wchar_t* text);
    VD_path operator+=(const char* ansi);
    void truncate_right(size_t count);
    VD_path operator+(const wchar_t* text) const;
    VD_path operator+(const VD_string& text) const;
    VD_path operator+(const char* ansi) const;

    bool set_read_only(bool on) const;
    bool set_hidden(bool on) const;
    // Creation, last access and last write; any of them may be null.
    bool get_file_times(FILETIME* creation, FILETIME* last_access, FILETIME* last_write) const;
    bool set_file_times(const FILETIME* creation, const FILETIME* last_access, const FILETIME* last_write) const;

    // The shell item identifier list that came with the path, if any (an owned copy).
    void set_id_list(const ITEMIDLIST* list);

private:
    // Facts, two bits per group; 0 in a group means not yet known.
    enum : std::uint16_t {
        kind_file = 0x1, kind_directory = 0x2, kind_mask = 0x3,
        root_yes = 0x4, root_no = 0x8, root_mask = 0xC,
        drive_type_shift = 4, drive_type_mask = 0x70,  // the drive type of the volume root plus one
        remote_yes = 0x400, remote_no = 0x800, remote_mask = 0xC00,
        cdrom_yes = 0x1000, cdrom_no = 0x2000, cdrom_mask = 0x3000,
        numbered_yes = 0x4000, numbered_no = 0x8000, numbered_mask = 0xC000,
    };
    bool cached(std::uint16_t mask, std::uint16_t yes, bool& answer) const;
    void record(std::uint16_t mask, std::uint16_t value) const { facts_ = static_cast<std::uint16_t>((facts_ & ~mask) | value); }
    void forget();
    bool is_drive_letter_root() const;
    DWORD attributes() const;
    // False also when the attributes cannot be read.
    bool has_attribute(DWORD bit) const;
    bool change_attribute(DWORD bit, bool on) const;
    // The root with a trailing backslash, as the volume functions want it.
    VD_string volume_root() const;
    // GetDriveTypeW of the volume root, asked once per path object: each question goes to the mount
    // manager, which costs as much as opening a file.
    UINT drive_type() const;
    bool query_numbered_device() const;

    vd::unique_id_list id_list_;
    mutable std::uint16_t facts_ = 0;
};

namespace vd {
// Bytes of an identifier list up to and including its 2-byte terminator; 0 for null.
size_t id_list_size(const ITEMIDLIST* list);
// A CoTaskMem copy of an identifier list (terminator included), or null.
ITEMIDLIST* copy_id_list(const ITEMIDLIST* list);
}  // namespace vd
