#pragma once
// A file that a call creates for its output: created only where no file is (CREATE_NEW), under the wanted
// name or, when that is taken (also by a program that put a file there after the name was looked at),
// under the next free numbered name. Until kept it is the call's own work in progress, and going out of
// scope deletes it, through its own handle where it may: a file that took the name meanwhile stays.
#include "vd_handle.h"
#include "vd_path.h"

#include <functional>

class VD_new_file {
public:
    VD_new_file() = default;
    ~VD_new_file() { discard(); }
    VD_new_file(const VD_new_file&) = delete;
    VD_new_file& operator=(const VD_new_file&) = delete;

    // The name a file is opened by, for the name it has: a view of the same file that the file system
    // selects by name (see the self-extractor's output), or the name itself.
    using view_of = std::function<VD_path(const VD_path& name)>;

    // Creates the file, opened with `access` and `share` (discarding through the handle needs DELETE
    // among the access; without it a discarded file is deleted by name just after its handle closed).
    // False, with nothing created, when no name can be had or the folder cannot take a file
    // (GetLastError tells why).
    bool create(const VD_path& wanted, DWORD access, DWORD share, const view_of& view = view_of());

    HANDLE get() const { return file_.get(); }
    explicit operator bool() const { return file_.valid(); }
    // The name created: the wanted one or a numbered one beside it.
    const VD_path& path() const { return path_; }

    // The file is complete: it stays, and its handle is closed.
    void keep() { file_.reset(); }
    // The file stays and its handle goes to the caller, who from now on answers for the file.
    vd::unique_file release() { return std::move(file_); }
    // Deletes the file if it is still this object's; answers whether it is gone.
    bool discard();

private:
    vd::unique_file file_;
    VD_path path_;
};
