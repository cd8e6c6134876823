/*
 * Keeps a table of backing names by folded form for each folder it has read, and answers lookups
 * from it while the folder's stamp still matches. current compares the stamps and reuses the table
 * or reads the folder again. A Change holds the same lock for its whole life, notes beforehand
 * which tables were up to date, and corrects and restamps them in its destructor. current and
 * is_current do not lock, so lock_ must already be held.
 */
#include "folder_index.h"

#include "names.h"

#include <dirent.h>
#include <memory>

namespace qvol {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

std::string joined(const std::string& folder, std::string_view name)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    path.append(name);
    return path;
}

bool same_time(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Names differing only in case share a folded key, so the exact name is compared: erasing "Readme"
// must leave "README" in place.
template <typename Names>
void erase_name(Names& names, const std::string& folded, const std::string& name)
{
    auto [first, last] = names.equal_range(folded);
    for (auto it = first; it != last; ++it)
        if (it->second.name == name) {
            names.erase(it);
            return;
        }
}

} // namespace

// ctime catches changes that leave mtime alone, such as a new mode; device and inode catch another
// folder put in the same place.
bool FolderIndex::Stamp::operator==(const Stamp& other) const
{
    return dev == other.dev && ino == other.ino && same_time(mtime, other.mtime) && same_time(ctime, other.ctime);
}

bool FolderIndex::stamp_of(const std::string& folder, Stamp& stamp)
{
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    stamp = Stamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
    return true;
}

FolderIndex::Folder* FolderIndex::current(const std::string& folder)
{
    Stamp stamp;
    // Cleared first, so that zero after a failed stamp_of means lstat worked but the path is no
    // folder; list reports errno to its caller.
    errno = 0;
    if (!stamp_of(folder, stamp)) {
        if (!errno)
            errno = ENOTDIR;
        folders_.erase(folder);
        return nullptr;
    }
    if (auto it = folders_.find(folder); it != folders_.end() && it->second.stamp == stamp)
        return &it->second;
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir)
        return nullptr;
    Folder read;
    read.stamp = stamp;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        Entry listed{std::string(name), entry->d_ino, entry->d_type};
        if (name == ".")
            read.self = std::move(listed);
        else if (name == "..")
            read.parent = std::move(listed);
        else if (!ends_with_marker(name))
            read.names.emplace(fold_case(name), std::move(listed));
    }
    // A folder changed while it was read is read again next time.
    Stamp after;
    // The zero stamp will not match the folder's real one, while this call still uses the names
    // just read.
    if (!stamp_of(folder, after) || !(after == stamp))
        read.stamp = Stamp{};
    // A new folder beyond 256 empties the whole index, so a pointer from an earlier call must not
    // be used after this one.
    if (folders_.size() >= max_folders && !folders_.count(folder))
        folders_.clear();
    Folder& kept = folders_[folder];
    kept = std::move(read);
    return &kept;
}

std::string FolderIndex::find(const std::string& folder, const std::string& folded, struct stat& st)
{
    std::lock_guard<std::mutex> hold(lock_);
    const Folder* entries = current(folder);
    if (!entries)
        return {};
    auto [first, last] = entries->names.equal_range(folded);
    // lstat confirms the name still exists and fills st; among names with the same folded form,
    // the first that succeeds is returned.
    for (auto it = first; it != last; ++it)
        if (lstat(joined(folder, it->second.name).c_str(), &st) == 0)
            return it->second.name;
    return {};
}

bool FolderIndex::is_current(const std::string& folder) const
{
    Stamp stamp;
    const auto it = folders_.find(folder);
    return it != folders_.end() && stamp_of(folder, stamp) && it->second.stamp == stamp;
}

void FolderIndex::Change::touches(const std::string& folder, const std::string& name)
{
    // Asked now because the operation will alter the stamp; afterwards the answer would be false
    // and the table would be dropped.
    touched_.push_back({folder, name, index_.is_current(folder)});
}

void FolderIndex::Change::restamps(const std::string& folder)
{
    touched_.push_back({folder, std::string(), index_.is_current(folder)});
}

FolderIndex::Change::~Change()
{
    // A folder whose index was current takes the touched names as they are now and its new stamp;
    // any other is read again at its next lookup.
    for (const Touched& touched : touched_) {
        auto it = index_.folders_.find(touched.folder);
        if (it == index_.folders_.end())
            continue;
        if (!touched.current) {
            index_.folders_.erase(it);
            continue;
        }
        if (touched.name.empty())
            continue;
        const std::string folded = fold_case(touched.name);
        // Erasing before the lstat covers every case: after "a" is renamed over "b", "a" stays out
        // and "b" is entered once, with its present inode.
        erase_name(it->second.names, folded, touched.name);
        struct stat st {};
        if (lstat(joined(touched.folder, touched.name).c_str(), &st) == 0)
            it->second.names.emplace(folded,
                                     Entry{touched.name, st.st_ino, static_cast<unsigned char>(IFTODT(st.st_mode))});
    }
    // Stamps are renewed while the lock is still held, since hold_ is released after this body. A
    // folder that is gone loses its table.
    for (const Touched& touched : touched_) {
        auto it = index_.folders_.find(touched.folder);
        if (it != index_.folders_.end() && !stamp_of(touched.folder, it->second.stamp))
            index_.folders_.erase(it);
    }
}

} // namespace qvol
