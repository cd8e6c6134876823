#pragma once
// Static tests that decide how the encryption engine treats a file before touching it.
#include "vd_path.h"
#include "vd_string.h"

class HX_files {
public:
    // Files that are never encrypted: marker files, desktop.ini, "." and "..", a few extensions,
    // system files (Thumbs.db excepted) and self-extractors (".exe" ending with the archive magic).
    static bool should_be_excluded_from_encryption(const wchar_t* path);

    // Whether the file ends with the self-extractor trailer (the archive magic and a zero byte).
    static bool has_self_extractor_trailer(const wchar_t* path);

    // Where a path really leads once its reparse points are followed. `out` receives the resolved
    // path (the path itself when nothing was resolved). Answers resolve_none, resolve_done or
    // resolve_container (the path lies under the removable-media container folder; `out` is then the
    // path with that folder taken out). Callers pass flag 0, and the path's attributes when they read
    // them a moment before (INVALID_FILE_ATTRIBUTES: not read).
    enum { resolve_none = 0, resolve_done = 1, resolve_container = 2 };
    static int resolve_reparse_point(const VD_path& path, int flag, VD_path& out);
    static int resolve_reparse_point(const VD_path& path, int flag, VD_path& out, DWORD attributes);
    // The same walk following symbolic links only (mount points are never followed).
    static int resolve_reparse_point_for_user(const VD_path& path, int flag, VD_path& out);

    // A marker file (".hxkey"): 0 when it names a key or says "NoEncryption:1", 1 when it does
    // neither, or the HRESULT of a failure to read it (0x80070570 for a file above 4096 bytes).
    static HRESULT is_marker_file(const wchar_t* path);

    // Whether the path is the protection client's own database.
    static bool is_client_database(const wchar_t* path);

    // The name of the removable-media container folder: string resource 25000, loaded once and kept
    // for the life of the module; empty when no resource library holds it.
    static const VD_string& container_folder_name();

    // Bound on the repetitions of the reparse walk (a cycle of links ends there with resolve_none).
    enum { max_reparse_repetitions = 32 };
};
