// Maps a path of the volume onto the backing folder: strips one view marker per
// component and matches each component against the backing names without regard
// to case. Every path it yields lies inside the backing folder.
#pragma once

#include "folder_index.h"
#include "names.h"

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace qvol {

struct ResolvedPath {
    std::string backing;        // absolute backing path of the named entry
    std::string parent_backing; // absolute backing path of its folder (the root for the root)
    std::string leaf;           // backing name: the existing one, else the given one without marker
    std::string given;          // the name as given, without marker
    View view = View::normal;   // the view selected by the last component's marker
    bool exists = false;
    bool is_root = false;
    bool is_control = false;
    bool is_case_folding = false; // the case-folding name, where the folder holds no such entry
    struct stat st {};          // lstat of the entry when it exists

    // Identifies the name in its folder for the creation rules (folder + folded name).
    std::string slot() const;
};

class PathResolver {
public:
    static constexpr std::string_view control_name = ".qorlex-control";
    // The name by which a folder says that its file system folds case itself (the convention of
    // case-insensitive FUSE file systems, which Wine looks for before it reads a whole folder to find
    // a name it missed in other case). Every folder answers it; it is never listed or created.
    static constexpr std::string_view case_folding_name = ".ciopfs";
    static constexpr std::size_t max_component = 255;
    static constexpr std::size_t max_path = 4000;

    explicit PathResolver(std::string backing_root);

    // 0, or -ENOENT (a folder on the way is missing), -ENOTDIR, -EINVAL (an empty,
    // "." or ".." component, or no leading "/"), -ENAMETOOLONG.
    int resolve(std::string_view volume_path, ResolvedPath& out) const;

    const std::string& root() const { return root_; }

    // Whether the target's name may become a new backing name: never the control file, never the
    // case-folding name, and never a name that ends in a marker (it could not be reached by its own
    // name).
    bool may_create(const ResolvedPath& target) const;

    // Finds the backing name in `folder` that matches `name` (exact first, then without
    // regard to case); empty when none does.
    std::string find_entry(const std::string& folder, std::string_view name, struct stat& st) const;
    // The backing name `name` itself when it exists in `folder`; empty otherwise.
    std::string exact_entry(const std::string& folder, std::string_view name, struct stat& st) const;

    // Calls `each` for every entry of the backing folder `folder` (FolderIndex::list).
    template <typename Each>
    int list(const std::string& folder, Each each) const { return index_.list(folder, each); }

    // Held by an operation that creates, removes or renames backing names, around the change.
    FolderIndex::Change change() const { return FolderIndex::Change(index_); }

private:
    std::string root_;
    mutable FolderIndex index_;
};

} // namespace qvol
