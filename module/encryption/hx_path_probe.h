#pragma once
// What one call knows about one path, gathered on first use and kept for the call: the path object (with
// its own cache of the volume's facts), the path's attributes read once together with the error of a
// failed read, and one shared open of the file's content. A state query makes one for the path it asks
// about and every test of that path, the encryption service's among them, reads through it, so no fact
// is fetched twice in a call and no test needs a parameter of its own for what another already knows.
#include "vd_path.h"
#include "vd_shared_read.h"
#include "vd_win.h"

class HX_path_probe {
public:
    explicit HX_path_probe(const wchar_t* path) : path_(path), content_(path) {}
    HX_path_probe(const HX_path_probe&) = delete;
    HX_path_probe& operator=(const HX_path_probe&) = delete;

    const VD_path& path() const { return path_; }
    // The path's text as given (null for a null path).
    const wchar_t* text() const { return content_.path(); }
    // Whether this probe is the one of `path` (the same text, or both null).
    bool is_of(const wchar_t* path) const;

    // GetFileAttributesW of the path, read on first use (none for an empty path). On return the thread's
    // last error is the error of that read (0 when it succeeded).
    DWORD attributes();
    // What VD_path::exists and VD_path::is_file answer, from the attributes read once.
    bool exists();
    bool is_file();
    // The call's one open of the file's content (VD_shared_read: generic read, shared reading).
    VD_shared_read& content() { return content_; }

private:
    VD_path path_;
    VD_shared_read content_;
    bool read_ = false;
    DWORD attributes_ = INVALID_FILE_ATTRIBUTES;
    DWORD error_ = 0;
};
