// The backing names of folders by their folded form, so that a name looked up in other case, or not
// there at all, is answered without reading the whole folder: Windows programs look up many names that
// do not exist (the names they are about to create), and in a folder of thousands of files reading it
// for each of them made every such lookup cost thousands of entries. The same names answer a listing
// of the folder: Windows programs list a folder to find a few names in it (Wine reads every entry for
// any pattern), and reading the backing folder again for each listing doubled its cost.
//
// A folder's index is trusted while the folder's own time stamps and inode are those recorded when it
// was read or last changed through the volume. Name changes through the volume (FolderIndex::Change)
// keep it current: they hold the index while they change names and record the names they touched
// afterwards. A change of the backing folder from outside while the volume is mounted, within the
// same tick of the file system's clock as a change through the volume, is not seen (the backing
// folder is the volume's own).
#pragma once

#include <cerrno>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace qvol {

class FolderIndex {
public:
    // The backing name in `folder` whose folded form is `folded`, with its lstat; empty when none.
    std::string find(const std::string& folder, const std::string& folded, struct stat& st);

    // One listed entry: its backing name, inode number and type (a DT_ value).
    struct Entry {
        std::string name;
        ino_t ino = 0;
        unsigned char type = 0;
    };
    // Calls `each` for "." and ".." (as the backing folder lists them), then for every backing name in `folder` (in no particular order),
    // while it holds the index, until `each` answers false. 0, or the error of reading the folder.
    template <typename Each>
    int list(const std::string& folder, Each each);

    // Held while an operation changes names in folders; records each touched name when it ends.
    class Change {
    public:
        explicit Change(FolderIndex& index) : index_(index), hold_(index.lock_) {}
        ~Change();
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;
        // `name` in `folder` may appear or go: said before the operation changes anything.
        void touches(const std::string& folder, const std::string& name);
        // `folder`'s own times or attributes change, none of its names: said before the operation.
        // Without it the folder's new stamp would read as a change from outside, and its next lookup
        // of a missing name would read the whole folder again.
        void restamps(const std::string& folder);

    private:
        struct Touched {
            std::string folder, name; // no name: only the folder's stamp changes
            bool current; // the folder's index showed the folder as it was before the change
        };
        FolderIndex& index_;
        std::unique_lock<std::mutex> hold_;
        std::vector<Touched> touched_;
    };

    static constexpr std::size_t max_folders = 256;

private:
    struct Stamp {
        dev_t dev = 0;
        ino_t ino = 0;
        timespec mtime{};
        timespec ctime{};
        bool operator==(const Stamp& other) const;
    };
    struct Folder {
        Stamp stamp;
        Entry self, parent; // "." and ".."
        std::unordered_multimap<std::string, Entry> names; // folded form -> entry
    };
    static bool stamp_of(const std::string& folder, Stamp& stamp);
    // The folder's index, read again when its stamp changed; null (errno set) when it cannot be read.
    Folder* current(const std::string& folder);
    bool is_current(const std::string& folder) const;

    std::mutex lock_;
    std::map<std::string, Folder> folders_;
};

template <typename Each>
int FolderIndex::list(const std::string& folder, Each each)
{
    std::lock_guard<std::mutex> hold(lock_);
    const Folder* entries = current(folder);
    if (!entries)
        return errno ? -errno : -EIO;
    // A backing file system that lists no "." or ".." gives none.
    for (const Entry* dot : {&entries->self, &entries->parent})
        if (!dot->name.empty() && !each(*dot))
            return 0;
    for (const auto& [folded, entry] : entries->names)
        if (!each(entry))
            break;
    return 0;
}

} // namespace qvol
