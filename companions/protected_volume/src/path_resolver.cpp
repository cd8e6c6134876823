/*
 * Turns a path of the volume into a backing path one component at a time: the path is split, each
 * part loses its marker, and the backing name found for it is appended to the folder reached so
 * far. A lookup tries the exact name with lstat first and asks the folder index for the folded
 * name only after a miss. A missing last component is no error but a result with exists false, so
 * a caller that creates can use it too, after may_create has judged the name.
 */
#include "path_resolver.h"

#include <cerrno>
#include <vector>

namespace qvol {

namespace {

// The parts are views into path, so its text must outlive them. "/a/b/" gives "a" and "b", "/"
// gives no parts, and "/a//b" is refused for its empty part.
int split(std::string_view path, std::vector<std::string_view>& parts)
{
    if (path.empty() || path.front() != '/')
        return -EINVAL;
    if (path.size() > PathResolver::max_path)
        return -ENAMETOOLONG;
    path.remove_prefix(1);
    if (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (part.empty())
            return -EINVAL;
        if (part.size() > PathResolver::max_component)
            return -ENAMETOOLONG;
        parts.push_back(part);
        // Leaving here matters: npos + 1 wraps to 0, so the last part would be taken again without
        // end.
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return 0;
}

std::string join(const std::string& folder, std::string_view name)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    path.append(name);
    return path;
}

} // namespace

// "A.txt" and "a.TXT" in one folder give the same slot.
std::string ResolvedPath::slot() const
{
    return parent_backing + "/" + fold_case(leaf);
}

PathResolver::PathResolver(std::string backing_root) : root_(std::move(backing_root))
{
    // Stops at one character, so a root of "/" stays as it is.
    while (root_.size() > 1 && root_.back() == '/')
        root_.pop_back();
}

std::string PathResolver::exact_entry(const std::string& folder, std::string_view name, struct stat& st) const
{
    return lstat(join(folder, name).c_str(), &st) == 0 ? std::string(name) : std::string();
}

std::string PathResolver::find_entry(const std::string& folder, std::string_view name, struct stat& st) const
{
    if (std::string exact = exact_entry(folder, name, st); !exact.empty())
        return exact;
    return index_.find(folder, fold_case(name), st);
}

int PathResolver::resolve(std::string_view volume_path, ResolvedPath& out) const
{
    out = ResolvedPath{};
    std::vector<std::string_view> parts;
    if (const int error = split(volume_path, parts); error != 0)
        return error;
    out.backing = root_;
    out.parent_backing = root_;
    if (parts.empty()) {
        out.is_root = true;
        out.exists = lstat(root_.c_str(), &out.st) == 0;
        return out.exists ? 0 : -errno;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Marked marked = strip_marker(parts[i]);
        // Checked after the marker is gone, so ".." followed by a marker cannot climb out either.
        if (marked.name == "." || marked.name == "..")
            return -EINVAL;
        const bool last = i + 1 == parts.size();
        // Only a path of one component can name the control file; deeper down the name is an
        // ordinary one.
        if (last && parts.size() == 1 && names_match(marked.name, control_name)) {
            out.is_control = true;
            out.leaf = std::string(control_name);
            out.given = std::string(marked.name);
            out.view = marked.view;
            return 0;
        }
        struct stat st {};
        // The case-folding name is asked in every folder where Wine misses a name; it is never created
        // through the volume, so only its exact backing name can exist, and no other case is looked for.
        const bool case_folding = last && marked.view == View::normal && marked.name == case_folding_name;
        std::string found = case_folding ? exact_entry(out.backing, marked.name, st)
                                         : find_entry(out.backing, marked.name, st);
        if (!last) {
            if (found.empty())
                return -ENOENT;
            if (!S_ISDIR(st.st_mode))
                return -ENOTDIR;
            out.backing = join(out.backing, found);
            continue;
        }
        // backing still holds the folder here and must be saved before the leaf is joined on.
        out.parent_backing = out.backing;
        out.view = marked.view;
        out.exists = !found.empty();
        out.given = std::string(marked.name);
        out.leaf = out.exists ? found : std::string(marked.name);
        out.backing = join(out.parent_backing, out.leaf);
        if (out.exists)
            out.st = st;
        else
            out.is_case_folding = case_folding;
    }
    return 0;
}

bool PathResolver::may_create(const ResolvedPath& target) const
{
    // The leaf is empty when the component was nothing but a marker.
    return !target.is_root && !target.is_control && !target.leaf.empty() && !ends_with_marker(target.leaf) &&
           !names_match(target.leaf, case_folding_name);
}

} // namespace qvol
