#include "path_resolver.h"

#include <cerrno>
#include <dirent.h>
#include <memory>
#include <vector>

namespace qvol {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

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

std::string ResolvedPath::slot() const
{
    return parent_backing + "/" + fold_case(leaf);
}

PathResolver::PathResolver(std::string backing_root) : root_(std::move(backing_root))
{
    while (root_.size() > 1 && root_.back() == '/')
        root_.pop_back();
}

std::string PathResolver::find_entry(const std::string& folder, std::string_view name, struct stat& st) const
{
    const std::string exact = join(folder, name);
    if (lstat(exact.c_str(), &st) == 0)
        return std::string(name);
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir)
        return {};
    const std::string wanted = fold_case(name);
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view candidate = entry->d_name;
        if (candidate == "." || candidate == ".." || ends_with_marker(candidate))
            continue;
        if (fold_case(candidate) == wanted && lstat(join(folder, candidate).c_str(), &st) == 0)
            return std::string(candidate);
    }
    return {};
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
        if (marked.name == "." || marked.name == "..")
            return -EINVAL;
        const bool last = i + 1 == parts.size();
        if (last && parts.size() == 1 && names_match(marked.name, control_name)) {
            out.is_control = true;
            out.leaf = std::string(control_name);
            out.given = std::string(marked.name);
            out.view = marked.view;
            return 0;
        }
        struct stat st {};
        std::string found = find_entry(out.backing, marked.name, st);
        if (!last) {
            if (found.empty())
                return -ENOENT;
            if (!S_ISDIR(st.st_mode))
                return -ENOTDIR;
            out.backing = join(out.backing, found);
            continue;
        }
        out.parent_backing = out.backing;
        out.view = marked.view;
        out.exists = !found.empty();
        out.given = std::string(marked.name);
        out.leaf = out.exists ? found : std::string(marked.name);
        out.backing = join(out.parent_backing, out.leaf);
        if (out.exists)
            out.st = st;
        else
            out.is_case_folding = marked.view == View::normal && marked.name == case_folding_name;
    }
    return 0;
}

bool PathResolver::may_create(const ResolvedPath& target) const
{
    return !target.is_root && !target.is_control && !target.leaf.empty() && !ends_with_marker(target.leaf) &&
           !names_match(target.leaf, case_folding_name);
}

} // namespace qvol
