#include "fuse_ops.h"

#include "attributes.h"
#include "key_record.h"
#include "volume.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <new>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace qvol {

namespace {

// What a FUSE file handle (fi->fh) points to.
struct OpenEntry {
    FileHandle file;
    std::unique_ptr<ControlSession> session; // set for the control file
    // The name the file was opened under. A truncation through the handle may come without a path
    // (nullpath_ok; Wine empties an overwritten file with ftruncate after opening it), and the
    // emptying rule for announcements needs the name.
    std::optional<ResolvedPath> opened_as;
};

// Works only inside a FUSE operation, where the context is set; op_init returns the same pointer
// so that it stays in place.
Volume& volume()
{
    return *static_cast<Volume*>(fuse_get_context()->private_data);
}

// For file handles only. Folder handles keep an OpenFolder in the same field, so op_readdir and
// op_releasedir do their own cast.
OpenEntry* entry_of(const fuse_file_info* fi)
{
    return fi ? reinterpret_cast<OpenEntry*>(fi->fh) : nullptr;
}

// With nullpath_ok a path may be null; an operation that still needs one then reports -ENOENT.
int resolve(const char* path, ResolvedPath& out)
{
    if (!path)
        return -ENOENT;
    return volume().paths.resolve(path, out);
}

// Resolves a path that must name an existing entry other than the control file.
int resolve_existing(const char* path, ResolvedPath& out)
{
    if (const int error = resolve(path, out); error != 0)
        return error;
    if (out.is_control)
        return -EPERM;
    return out.exists ? 0 : -ENOENT;
}

// Reads errno, so the system call must be the argument itself, with nothing run in between.
int result(int rc)
{
    return rc == 0 ? 0 : -errno;
}

// A file of the volume's own that has no backing file: its mode and inode are fixed, its times the mount's.
void synthetic_stat(struct stat* st, mode_t mode, ino_t ino)
{
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFREG | mode;
    st->st_nlink = 1;
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_ino = ino;
    st->st_atime = st->st_mtime = st->st_ctime = volume().mounted_at;
}

void control_stat(struct stat* st)
{
    synthetic_stat(st, 0600, 0x7FFFFFFFFFFFFF01ull);
}

// The raw view of an encrypted file shows its key record in front of the content.
void adjust_size(struct stat* st, View view, bool encrypted)
{
    if (S_ISREG(st->st_mode))
        st->st_size = ContentIo::view_size(view, st->st_size, encrypted);
}

// A failed attribute read counts as not encrypted, here and in encrypted_path, so the size is then
// shown without a key record.
bool encrypted_fd(int fd)
{
    std::optional<KeyRecord> record;
    return KeyAttribute::read(fd, record) == 0 && record.has_value();
}

bool encrypted_path(const std::string& backing)
{
    std::optional<KeyRecord> record;
    return KeyAttribute::read_path(backing.c_str(), record) == 0 && record.has_value();
}

// Backing open flags: creation and truncation are the volume's own business, appending
// is done by the kernel's offsets, and a write-only open also reads (the page cache
// may need to read what it writes around).
int backing_flags(int flags)
{
    // O_NOFOLLOW makes the open fail if the last component is a symbolic link, so a handle does
    // not end up on a file elsewhere.
    return (flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_APPEND | O_NOCTTY)) | O_NOFOLLOW | O_CLOEXEC;
}

int open_backing(const std::string& backing, int flags, mode_t mode = 0)
{
    // Puts back the two creation flags that backing_flags removed, since op_create relies on them.
    // O_TRUNC stays off, because emptying has to go through empty_file.
    const int wanted = backing_flags(flags) | (flags & (O_CREAT | O_EXCL));
    if ((flags & O_ACCMODE) == O_WRONLY) {
        const int fd = open(backing.c_str(), (wanted & ~O_ACCMODE) | O_RDWR, mode);
        // Only a refusal for lack of rights leads to the second try with the caller's own mode. A
        // file with mode 0200, for example, may refuse O_RDWR to its owner but accept O_WRONLY.
        // Other errors, such as EEXIST, are returned at once.
        if (fd >= 0 || errno != EACCES)
            return fd;
    }
    return open(backing.c_str(), wanted, mode);
}

// The key rule that applies when an existing file is emptied by an open or truncation:
// only an announcement of its name. Raw and plain views ignore announced keys.
CreationDecision emptying_decision(const ResolvedPath& target)
{
    // The announcement is used up whatever the view. For raw and plain views a keyed one turns
    // into plain, while no_rule stays no_rule and leaves empty_file to truncate.
    CreationDecision decision = volume().rules.take_announcement(target.slot());
    if (decision.kind == CreationDecision::Kind::keyed && (target.view == View::raw || target.view == View::plain))
        decision.kind = CreationDecision::Kind::plain;
    return decision;
}

// The key of a new file. A raw creation is plain until raw content with a key record
// arrives; a plain-view creation is always plain.
CreationDecision creation_decision(const ResolvedPath& target)
{
    // Asked for every view, so a raw or plain creation uses up an announcement as well. Unlike in
    // emptying_decision, no_rule also becomes plain in those views.
    CreationDecision decision = volume().rules.decide(target.parent_backing, target.slot());
    if (target.view == View::raw || target.view == View::plain)
        decision.kind = CreationDecision::Kind::plain;
    return decision;
}

// Empties an open file, with its key chosen anew if its name was announced. A null target means
// the name is unknown, so no announcement is looked up.
int empty_file(const FileHandle& file, const ResolvedPath* target)
{
    if (target) {
        const CreationDecision decision = emptying_decision(*target);
        if (decision.kind != CreationDecision::Kind::no_rule) {
            // An announced plain passes no key to reset, which is different from having no rule,
            // where reset is not called at all.
            const std::optional<Guid> key =
                decision.kind == CreationDecision::Kind::keyed ? std::optional<Guid>(decision.key) : std::nullopt;
            return volume().content.reset(file, key);
        }
    }
    return volume().content.truncate(file, 0);
}

// Takes over fd: it is closed here on failure and by op_release after success, so callers must not
// close it once they have called this.
int attach(fuse_file_info* fi, int fd, View view, ino_t ino)
{
    auto* entry = new (std::nothrow) OpenEntry;
    if (!entry) {
        close(fd);
        return -ENOMEM;
    }
    entry->file = FileHandle{fd, view, ino};
    fi->fh = reinterpret_cast<std::uint64_t>(entry);
    fi->direct_io = 0;
    // Pages cached by an earlier open are dropped, so this open reads its content through op_read
    // again.
    fi->keep_cache = 0;
    return 0;
}

int open_control(fuse_file_info* fi)
{
    auto* entry = new (std::nothrow) OpenEntry;
    if (!entry)
        return -ENOMEM;
    // The counter gives each control handle its own id, under which the creation rules can keep
    // its keyed scope apart from others.
    entry->session = std::make_unique<ControlSession>(volume().next_session++);
    fi->fh = reinterpret_cast<std::uint64_t>(entry);
    // Reads and writes reach op_read and op_write directly; replies change between reads and must
    // not come from the page cache.
    fi->direct_io = 1;
    fi->keep_cache = 0;
    return 0;
}

int open_existing(const ResolvedPath& target, fuse_file_info* fi)
{
    // Only regular files are opened; a folder gives -EISDIR, and other kinds such as a device or a
    // pipe give -EACCES.
    if (!S_ISREG(target.st.st_mode))
        return S_ISDIR(target.st.st_mode) ? -EISDIR : -EACCES;
    const int fd = open_backing(target.backing, fi->flags);
    if (fd < 0)
        return -errno;
    // Admission comes before the truncation below, so a refused open leaves the content as it was.
    if (const int error = volume().content.admit(FileHandle{fd, target.view, target.st.st_ino}); error != 0) {
        close(fd);
        return error;
    }
    // The descriptor was opened without O_TRUNC, so the emptying happens here, where an announced
    // key can take effect.
    if (fi->flags & O_TRUNC) {
        if (const int error = empty_file(FileHandle{fd, target.view, target.st.st_ino}, &target); error != 0) {
            close(fd);
            return error;
        }
    }
    // No close on this path, as attach has already closed the descriptor.
    if (const int error = attach(fi, fd, target.view, target.st.st_ino); error != 0)
        return error;
    entry_of(fi)->opened_as = target;
    return 0;
}

// Runs `apply`, the backing call that changes the entry's own times or extended attributes. A folder's
// are part of the stamp by which its index of names is trusted, so the index is told: otherwise the
// folder's next lookup of a missing name would take the new stamp for a change from outside and read
// the whole folder again (Windows programs set a folder's times back after changing a file in it).
// Its mode and owner are left out: they decide whether the folder can be read at all, which the next
// listing then finds out by reading it.
template <typename Apply>
int change_itself(const ResolvedPath& target, Apply apply)
{
    if (!S_ISDIR(target.st.st_mode))
        return apply();
    auto change = volume().paths.change();
    change.restamps(target.backing);
    return apply();
}

// ---- operations ----

void* op_init(fuse_conn_info*, fuse_config* cfg)
{
    cfg->use_ino = 1;
    // With zero timeouts the kernel keeps no names, attributes or failed lookups, so changes in
    // the backing folder show up at the next request.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    // Unlinking an open file deletes it at once instead of renaming it to a hidden name; open
    // handles go on working through their backing descriptor.
    cfg->hard_remove = 1;
    cfg->nullpath_ok = 1;
    // libfuse stores this return value as the new private_data, so returning anything else would
    // break volume().
    return fuse_get_context()->private_data;
}

int op_getattr(const char* path, struct stat* st, fuse_file_info* fi)
{
    if (OpenEntry* entry = entry_of(fi)) {
        if (entry->session) {
            control_stat(st);
            return 0;
        }
        if (fstat(entry->file.fd, st) != 0)
            return -errno;
        adjust_size(st, entry->file.view, entry->file.view == View::raw && encrypted_fd(entry->file.fd));
        return 0;
    }
    ResolvedPath target;
    if (const int error = resolve(path, target); error != 0)
        return error;
    if (target.is_control) {
        control_stat(st);
        return 0;
    }
    if (target.is_case_folding && volume().case_folding_name) {
        // Shown to a stat only: an empty read-only file that nothing opens, lists or creates.
        synthetic_stat(st, 0444, 0x7FFFFFFFFFFFFF02ull);
        return 0;
    }
    if (!target.exists)
        return -ENOENT;
    *st = target.st;
    adjust_size(st, target.view, target.view == View::raw && encrypted_path(target.backing));
    return 0;
}

int op_access(const char* path, int mask)
{
    ResolvedPath target;
    if (const int error = resolve(path, target); error != 0)
        return error;
    // The control file has no backing entry to test, so any requested mask is granted.
    if (target.is_control)
        return 0;
    if (!target.exists)
        return -ENOENT;
    return result(access(target.backing.c_str(), mask));
}

// A folder handle keeps the folder's backing path: with nullpath_ok, readdir may get no path.
struct OpenFolder {
    std::string backing;
    bool is_root = false;
};

int op_opendir(const char* path, fuse_file_info* fi)
{
    ResolvedPath target;
    if (const int error = resolve_existing(path, target); error != 0)
        return error;
    if (!S_ISDIR(target.st.st_mode))
        return -ENOTDIR;
    auto folder = std::make_unique<OpenFolder>(OpenFolder{target.backing, target.is_root});
    // Ownership passes to the handle, and op_releasedir deletes the folder object.
    fi->fh = reinterpret_cast<std::uint64_t>(folder.release());
    return 0;
}

int op_readdir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags)
{
    const auto* folder = reinterpret_cast<const OpenFolder*>(fi->fh);
    // From the folder's index of names, which holds no aliases (no backing name ends in a marker); the
    // control file is reached by name only.
    return volume().paths.list(folder->backing, [&](const FolderIndex::Entry& entry) {
        if (folder->is_root && names_match(entry.name, PathResolver::control_name))
            return true;
        struct stat st {};
        st.st_ino = entry.ino;
        st.st_mode = DTTOIF(entry.type);
        return fill(buffer, entry.name.c_str(), &st, 0, static_cast<fuse_fill_dir_flags>(0)) == 0;
    });
}

int op_releasedir(const char*, fuse_file_info* fi)
{
    delete reinterpret_cast<OpenFolder*>(fi->fh);
    return 0;
}

int op_mkdir(const char* path, mode_t mode)
{
    ResolvedPath target;
    if (const int error = resolve(path, target); error != 0)
        return error;
    if (target.exists || target.is_control)
        return -EEXIST;
    if (!volume().paths.may_create(target))
        return -EINVAL;
    auto change = volume().paths.change();
    change.touches(target.parent_backing, target.leaf);
    return result(mkdir(target.backing.c_str(), mode));
}

int op_rmdir(const char* path)
{
    ResolvedPath target;
    if (const int error = resolve_existing(path, target); error != 0)
        return error;
    if (target.is_root)
        return -EBUSY;
    auto change = volume().paths.change();
    change.touches(target.parent_backing, target.leaf);
    return result(rmdir(target.backing.c_str()));
}

int op_unlink(const char* path)
{
    ResolvedPath target;
    if (const int error = resolve(path, target); error != 0)
        return error;
    if (target.is_control)
        return -EPERM;
    // Deleting an announced name that was never created withdraws the announcement.
    volume().rules.drop_announcement(target.slot());
    if (!target.exists)
        return -ENOENT;
    auto change = volume().paths.change();
    change.touches(target.parent_backing, target.leaf);
    return result(unlink(target.backing.c_str()));
}

int op_rename(const char* from, const char* to, unsigned int flags)
{
    ResolvedPath source, target;
    if (const int error = resolve_existing(from, source); error != 0)
        return error;
    if (source.is_root)
        return -EBUSY;
    if (const int error = resolve(to, target); error != 0)
        return error;
    if (target.is_control)
        return -EPERM;
    std::string destination = target.backing;
    std::string destination_name = target.leaf;
    if (!target.exists && !volume().paths.may_create(target))
        return -EINVAL;
    // Renaming a file onto itself under another case changes the case of its name.
    if (target.exists && target.backing == source.backing && target.given != target.leaf) {
        if (ends_with_marker(target.given))
            return -EINVAL;
        destination = target.parent_backing + "/" + target.given;
        destination_name = target.given;
    }
    auto change = volume().paths.change();
    change.touches(source.parent_backing, source.leaf);
    change.touches(target.parent_backing, destination_name);
    return result(renameat2(AT_FDCWD, source.backing.c_str(), AT_FDCWD, destination.c_str(), flags));
}

int op_chmod(const char* path, mode_t mode, fuse_file_info* fi)
{
    // A control handle falls through to the path, where resolve_existing answers -EPERM for the
    // control file, or -ENOENT without a path.
    if (OpenEntry* entry = entry_of(fi); entry && !entry->session)
        return result(fchmod(entry->file.fd, mode));
    ResolvedPath target;
    if (const int error = resolve_existing(path, target); error != 0)
        return error;
    return result(chmod(target.backing.c_str(), mode));
}

int op_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi)
{
    if (OpenEntry* entry = entry_of(fi); entry && !entry->session)
        return result(fchown(entry->file.fd, uid, gid));
    ResolvedPath target;
    if (const int error = resolve_existing(path, target); error != 0)
        return error;
    // lchown acts on a symbolic link itself, not on the file it points to.
    return result(lchown(target.backing.c_str(), uid, gid));
}

int op_truncate(const char* path, off_t size, fuse_file_info* fi)
{
    ResolvedPath target;
    // A path that does not resolve is no error yet: with a handle the truncation can go on without
    // it.
    const bool named = path && resolve(path, target) == 0 && target.exists && !target.is_control;
    if (OpenEntry* entry = entry_of(fi)) {
        if (entry->session)
            return 0;
        // The current path goes before the name from opening, because the file may have been
        // renamed since. With neither, empty_file gets null and looks up no announcement.
        const ResolvedPath* name = named ? &target : entry->opened_as ? &*entry->opened_as : nullptr;
        // Only size 0 consults the announcements. A cut to 10 bytes leaves a pending one in place
        // for a later emptying or creation.
        return size == 0 ? empty_file(entry->file, name) : volume().content.truncate(entry->file, size);
    }
    if (const int error = resolve_existing(path, target); error != 0)
        return error;
    if (!S_ISREG(target.st.st_mode))
        return S_ISDIR(target.st.st_mode) ? -EISDIR : -EINVAL;
    const int fd = open(target.backing.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const FileHandle file{fd, target.view, target.st.st_ino};
    const int error = size == 0 ? empty_file(file, &target) : volume().content.truncate(file, size);
    // This descriptor serves the one call only, so it is closed whether or not the truncation
    // worked.
    close(fd);
    return error;
}

int op_utimens(const char* path, const timespec times[2], fuse_file_info* fi)
{
    if (OpenEntry* entry = entry_of(fi)) {
        if (entry->session)
            return 0;
        return result(futimens(entry->file.fd, times));
    }
    ResolvedPath target;
    if (const int error = resolve(path, target); error != 0)
        return error;
    if (target.is_control)
        return 0;
    if (!target.exists)
        return -ENOENT;
    return change_itself(target,
                         [&] { return result(utimensat(AT_FDCWD, target.backing.c_str(), times, AT_SYMLINK_NOFOLLOW)); });
}

int op_open(const char* path, fuse_file_info* fi)
{
    ResolvedPath target;
    if (const int error = resolve(path, target); error != 0)
        return error;
    if (target.is_control)
        return open_control(fi);
    if (!target.exists)
        return -ENOENT;
    return open_existing(target, fi);
}

int op_create(const char* path, mode_t mode, fuse_file_info* fi)
{
    ResolvedPath target;
    if (const int error = resolve(path, target); error != 0)
        return error;
    if (target.is_control)
        return (fi->flags & O_EXCL) ? -EEXIST : open_control(fi);
    if (target.exists)
        return (fi->flags & O_EXCL) ? -EEXIST : open_existing(target, fi);
    if (!volume().paths.may_create(target))
        return -EINVAL;
    const CreationDecision decision = creation_decision(target);
    const bool keyed = decision.kind == CreationDecision::Kind::keyed;
    // The encrypted view shows ciphertext: a new file through it needs a key to be under.
    if (target.view == View::encrypted && !keyed)
        return -EACCES;
    auto change = volume().paths.change();
    change.touches(target.parent_backing, target.leaf);
    const int fd = open_backing(target.backing, fi->flags | O_CREAT | O_EXCL, mode);
    if (fd < 0)
        return -errno;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int error = -errno;
        close(fd);
        unlink(target.backing.c_str());
        return error;
    }
    if (keyed) {
        if (const int error = volume().content.reset(FileHandle{fd, target.view, st.st_ino}, decision.key);
            error != 0) {
            close(fd);
            unlink(target.backing.c_str());
            return error;
        }
    }
    return attach(fi, fd, target.view, st.st_ino);
}

int op_read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    OpenEntry* entry = entry_of(fi);
    // The offset is ignored for the control file: a read takes the next unread reply bytes, and 0
    // means there are none at the moment.
    if (entry->session)
        return static_cast<int>(volume().control.drain(*entry->session, buffer, size));
    return static_cast<int>(
        volume().content.read(entry->file, reinterpret_cast<std::uint8_t*>(buffer), size, offset));
}

int op_write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    OpenEntry* entry = entry_of(fi);
    // The offset plays no part here either; bytes join the session's input in the order they
    // arrive. A negative result such as -ENOBUFS reaches the caller as the error.
    if (entry->session)
        return static_cast<int>(volume().control.feed(*entry->session, buffer, size));
    return static_cast<int>(
        volume().content.write(entry->file, reinterpret_cast<const std::uint8_t*>(buffer), size, offset));
}

int op_statfs(const char*, struct statvfs* st)
{
    return result(statvfs(volume().paths.root().c_str(), st));
}

// Flush runs at each close of a duplicated descriptor, so it may come several times for one open.
// The handle must therefore live on until op_release.
int op_flush(const char*, fuse_file_info*)
{
    return 0;
}

int op_release(const char*, fuse_file_info* fi)
{
    // The unique_ptr frees the entry on the way out, after the session has been ended or the
    // descriptor closed.
    std::unique_ptr<OpenEntry> entry(entry_of(fi));
    // Closing the session through the protocol, not just deleting it, lets a keyed creation it
    // started come to an end.
    if (entry->session)
        volume().control.close(*entry->session);
    else
        close(entry->file.fd);
    return 0;
}

int op_fsync(const char*, int datasync, fuse_file_info* fi)
{
    OpenEntry* entry = entry_of(fi);
    if (entry->session)
        return 0;
    return result(datasync ? fdatasync(entry->file.fd) : fsync(entry->file.fd));
}

int op_setxattr(const char* path, const char* name, const char* value, size_t size, int flags)
{
    if (!AttributePolicy::visible(name))
        return -ENOTSUP;
    ResolvedPath target;
    if (const int error = resolve_existing(path, target); error != 0)
        return error;
    return change_itself(target, [&] { return result(lsetxattr(target.backing.c_str(), name, value, size, flags)); });
}

int op_getxattr(const char* path, const char* name, char* value, size_t size)
{
    ResolvedPath target;
    if (const int error = resolve(path, target); error != 0)
        return error;
    // A hidden attribute looks absent, not forbidden, which matches op_listxattr leaving it out.
    if (target.is_control || !AttributePolicy::visible(name))
        return -ENODATA;
    if (!target.exists)
        return -ENOENT;
    // Size 0 passes straight through and returns the length of the value; a buffer that is too
    // small gives -ERANGE.
    const ssize_t got = lgetxattr(target.backing.c_str(), name, value, size);
    return got < 0 ? -errno : static_cast<int>(got);
}

int op_listxattr(const char* path, char* list, size_t size)
{
    ResolvedPath target;
    if (const int error = resolve(path, target); error != 0)
        return error;
    if (target.is_control)
        return 0;
    if (!target.exists)
        return -ENOENT;
    // The backing list is read in full whatever the caller's buffer holds, because its length is
    // known only after the hidden names are filtered out.
    const ssize_t needed = llistxattr(target.backing.c_str(), nullptr, 0);
    if (needed < 0)
        return -errno;
    std::vector<char> all(static_cast<std::size_t>(needed));
    const ssize_t got = llistxattr(target.backing.c_str(), all.data(), all.size());
    // The list may have grown since its size was asked; the second call then fails with ERANGE,
    // which is passed on.
    if (got < 0)
        return -errno;
    std::string shown;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
        const std::string name(all.data() + at);
        // Names are zero-terminated and follow one another, so "user.a" advances by 7: six
        // characters and the terminator.
        at += name.size() + 1;
        if (AttributePolicy::visible(name))
            shown.append(name).push_back('\0');
    }
    // A size query gets the filtered length. If the backing list holds "user.a" and one hidden
    // name, the answer is 7.
    if (size == 0)
        return static_cast<int>(shown.size());
    if (size < shown.size())
        return -ERANGE;
    std::memcpy(list, shown.data(), shown.size());
    return static_cast<int>(shown.size());
}

int op_removexattr(const char* path, const char* name)
{
    if (!AttributePolicy::visible(name))
        return -ENOTSUP;
    ResolvedPath target;
    if (const int error = resolve_existing(path, target); error != 0)
        return error;
    return change_itself(target, [&] { return result(lremovexattr(target.backing.c_str(), name)); });
}

// No exception leaves an operation: allocation failure is -ENOMEM, anything else -EIO.
template <auto Operation>
struct Guarded;

// Matching on the function pointer type recovers the argument list, so call has the same signature
// as the operation and fits its slot in the FUSE table.
template <typename... Args, int (*Operation)(Args...)>
struct Guarded<Operation> {
    // The caller is C code in libfuse, through which an exception must not pass.
    static int call(Args... args) noexcept
    {
        try {
            return Operation(args...);
        } catch (const std::bad_alloc&) {
            return -ENOMEM;
        } catch (...) {
            return -EIO;
        }
    }
};

template <auto Operation>
constexpr auto guarded = &Guarded<Operation>::call;

fuse_operations make_operations()
{
    // Value initialization leaves the slots not set below null, which libfuse takes as operations
    // the file system does not offer.
    fuse_operations ops{};
    // Set without the wrapper, because Guarded matches only functions returning int and op_init
    // returns a pointer.
    ops.init = op_init;
    ops.getattr = guarded<op_getattr>;
    ops.access = guarded<op_access>;
    ops.opendir = guarded<op_opendir>;
    ops.readdir = guarded<op_readdir>;
    ops.releasedir = guarded<op_releasedir>;
    ops.mkdir = guarded<op_mkdir>;
    ops.rmdir = guarded<op_rmdir>;
    ops.unlink = guarded<op_unlink>;
    ops.rename = guarded<op_rename>;
    ops.chmod = guarded<op_chmod>;
    ops.chown = guarded<op_chown>;
    ops.truncate = guarded<op_truncate>;
    ops.utimens = guarded<op_utimens>;
    ops.open = guarded<op_open>;
    ops.create = guarded<op_create>;
    ops.read = guarded<op_read>;
    ops.write = guarded<op_write>;
    ops.statfs = guarded<op_statfs>;
    ops.flush = guarded<op_flush>;
    ops.release = guarded<op_release>;
    ops.fsync = guarded<op_fsync>;
    ops.setxattr = guarded<op_setxattr>;
    ops.getxattr = guarded<op_getxattr>;
    ops.listxattr = guarded<op_listxattr>;
    ops.removexattr = guarded<op_removexattr>;
    return ops;
}

} // namespace

const fuse_operations& volume_operations()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid while the file system is mounted.
    static const fuse_operations ops = make_operations();
    return ops;
}

} // namespace qvol
