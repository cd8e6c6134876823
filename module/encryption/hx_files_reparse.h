#pragma once
// The reparse walk behind HX_files::resolve_reparse_point: it climbs from a path to the nearest
// reparse point, replaces that point by its target, and repeats on the result. Where attributes and
// targets come from is a separate object, so that the two public variants (system and user) share
// one walk.
#include "vd_path.h"
#include "vd_string.h"
#include "vd_win.h"

#include <cstddef>
#include <string>

// One reparse data buffer (the standard NTFS layout) as FSCTL_GET_REPARSE_POINT returns it.
class HX_reparse_data {
public:
    enum : unsigned long { tag_mount_point = 0xA0000003, tag_symlink = 0xA000000C };
    enum : size_t { buffer_size = 16384 };

    // False when the buffer is shorter than its header or a name lies outside the buffer.
    bool parse(const void* buffer, size_t length);

    unsigned long tag() const { return tag_; }
    // The substitute name as stored (mount points and symbolic links only).
    const std::wstring& substitute_name() const { return substitute_; }

private:
    unsigned long tag_ = 0;
    std::wstring substitute_;
};

// Where the walk reads a path's attributes and a reparse point's target.
class HX_reparse_source {
public:
    virtual ~HX_reparse_source() = default;
    // INVALID_FILE_ATTRIBUTES when they cannot be read.
    virtual DWORD attributes(const VD_path& path) = 0;
    // The target of the reparse point, in the form the walk then normalises; false when none.
    virtual bool target(const VD_path& path, std::wstring& target) = 0;
};

// The file system as the module sees it. `for_user` selects the user variant: symbolic links followed,
// mount points never. Both read attributes with GetFileAttributesW: a folder listing (FindFirstFileW)
// gives the same reparse bit for a named entry at the price of opening and listing its folder.
class HX_reparse_file_system : public HX_reparse_source {
public:
    HX_reparse_file_system(const wchar_t* trace_name, bool for_user) : name_(trace_name), for_user_(for_user) {}
    // The attributes of `path` as the caller read them a moment ago: the walk does not ask again.
    void know(const VD_path& path, DWORD attributes);
    DWORD attributes(const VD_path& path) override;
    bool target(const VD_path& path, std::wstring& target) override;

    // What a parsed buffer yields as a target for this variant (false: none), with its traces.
    bool target_of(const HX_reparse_data& data, std::wstring& target) const;

private:
    // The attributes of `path`'s entry in its folder's listing (FindFirstFileW); invalid when none.
    static DWORD listed_attributes(const VD_path& path);

    const wchar_t* name_;
    bool for_user_;
    VD_path known_path_;
    DWORD known_attributes_ = INVALID_FILE_ATTRIBUTES;
};

class HX_reparse_walk {
public:
    HX_reparse_walk(HX_reparse_source& source, const VD_string& container_name, const wchar_t* trace_name,
                    int max_repetitions)
        : source_(source), container_(container_name), name_(trace_name), max_repetitions_(max_repetitions) {}

    int resolve(const VD_path& path, int flag, VD_path& out);

private:
    bool under_container(const VD_path& path, VD_path& out) const;
    int run(const VD_path& path, int flag, VD_path& out, int depth);
    VD_path normalise(const std::wstring& resolved, const VD_path& reparse_point) const;

    HX_reparse_source& source_;
    const VD_string& container_;
    const wchar_t* name_;
    int max_repetitions_;
};
