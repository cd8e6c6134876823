#include "ts_store_index.h"

#include "ts_shared_map.h"
#include "vd_handle.h"
#include "vd_win.h"

#include <set>

namespace ts {

namespace {

// How old the folder's last-write time must be for its listing to be kept: far above the clock tick
// of any file system that keeps folder times (Linux keeps them at the scheduler's tick, milliseconds).
constexpr uint64_t settled_after = 2 * 10000000ULL;  // FILETIME units of 100 ns

uint64_t as_number(const FILETIME& t) { return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime; }

int hex_digit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// The volume serial a record's name carries ("16 hex digits - 32 hex digits .qtag", the form the store
// names its records by; a name of any other form is never read as a record and is no record here).
bool record_volume(const wchar_t* name, uint64_t& volume) {
    uint64_t serial = 0;
    size_t i = 0;
    for (; i < 16; ++i) {
        const int d = hex_digit(name[i]);
        if (d < 0) return false;
        serial = serial << 4 | static_cast<uint64_t>(d);
    }
    if (name[i++] != L'-') return false;
    for (const size_t end = i + 32; i < end; ++i)
        if (hex_digit(name[i]) < 0) return false;
    if (_wcsicmp(name + i, L".qtag") != 0) return false;
    volume = serial;
    return true;
}

struct listing {
    uint64_t written = 0;  // the folder's last-write time the listing belongs to
    std::set<uint64_t> volumes;
};

// False when the folder cannot be listed (then nothing is known of it).
bool list(const std::wstring& folder, listing& out) {
    WIN32_FIND_DATAW fd;
    vd::unique_find find(FindFirstFileExW((folder + L"\\*.qtag").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                          nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        uint64_t volume = 0;
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && record_volume(fd.cFileName, volume))
            out.volumes.insert(volume);
    } while (FindNextFileW(find.get(), &fd));
    return GetLastError() == ERROR_NO_MORE_FILES;
}

// The folder's last-write time; false when it cannot be had. `missing` tells a folder that is not there.
bool written_time(const std::wstring& folder, uint64_t& written, bool& missing) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    missing = false;
    if (!GetFileAttributesExW(folder.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return false;
    }
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    written = as_number(data.ftLastWriteTime);
    return true;
}

using listings = shared_map<listing, 16>;

listings& kept() {
    static listings cache;
    return cache;
}

}  // namespace

bool store_index::may_hold(const std::wstring& folder, uint64_t volume) {
    if (folder.empty()) return true;
    uint64_t written = 0;
    bool missing = false;
    if (!written_time(folder, written, missing)) return !missing;  // no folder: no records at all
    bool known = false, holds = false;
    kept().with(folder, [&](const listing& kept_listing) {
        known = kept_listing.written == written;
        holds = kept_listing.volumes.count(volume) != 0;
    });
    if (known) return holds;

    // A folder changed in the last moments is not listed: a name added within the same tick of the file
    // system's clock would not change its time again, and a store being written to (tags set file after
    // file) would be listed again for every read. Such reads go the whole way.
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    if (written + settled_after >= as_number(now)) return true;
    listing fresh;
    if (!list(folder, fresh)) return true;
    // Kept, and answered, only when the folder did not change while it was listed.
    uint64_t after = 0;
    if (!written_time(folder, after, missing) || after != written) return true;
    holds = fresh.volumes.count(volume) != 0;
    fresh.written = written;
    kept().keep(folder, std::move(fresh));
    return holds;
}

}  // namespace ts
