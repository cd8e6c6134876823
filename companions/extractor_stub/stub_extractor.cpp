/*
 * Unpacks an archive in one pass over its records. `run` checks the information block and the
 * password, opens the data session and feeds each record to `take`, which routes it to the folder,
 * data or tag handler. `file_` holds the one file being received, from `begin_file` until
 * `finish_file` completes it or `abandon_file` deletes what was written. Two kinds of trouble stay
 * apart: a false from a handler means a damaged archive and stops everything, while a refused or
 * unwritable entry is only counted and its remaining records are still read.
 */
#include "stub_extractor.h"

#include "hx_se_file_io.h"
#include "vd_console.h"
#include "vd_string.h"
#include "vd_win.h"

namespace stub {

namespace {

// The attributes an archive may give back; everything else is the file system's own business.
constexpr uint32_t k_restorable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool is_directory(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// "C:\out\a.txt" gives "C:\out", and "C:\out" gives "C:"; a path without a backslash gives an
// empty string, which `create_folders` turns down.
std::wstring parent_of(const std::wstring& path) {
    const size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Makes the keys of the folder sets, so that "Docs" and "docs" count as the same folder.
std::wstring lower(std::wstring s) {
    CharLowerBuffW(s.data(), static_cast<DWORD>(s.size()));
    return s;
}

// Reads the last error of the calling thread, so it has to run before another system call can
// change it.
std::wstring error_text(const wchar_t* what) {
    return VD_stringf(L"%s (error %u)", what, GetLastError()).get_string();
}

}  // namespace

// `archive` is kept by reference and `tags` as a plain pointer, so both must outlive the
// extractor. `tags` may be null; the tags are then dropped.
archive_extractor::archive_extractor(HX_se_file_manager& archive, extract_options options, tag_sink* tags)
    : archive_(archive), options_(std::move(options)), tags_(tags) {}

// Covers leaving in the middle of a file: what was written so far is deleted.
archive_extractor::~archive_extractor() { abandon_file(); }

outcome archive_extractor::run(const wchar_t* password) {
    auto info = archive_.get_info();
    if (!info) {
        vd::console::write_err(L"The archive is damaged: its end does not hold a readable archive.\n");
        return outcome::damaged;
    }
    uint32_t salt_length = 0;
    info->get_salt(&salt_length);
    if (salt_length != HX_se_cipher::salt_size) {
        vd::console::write_err(L"The archive is damaged: its key information is not valid.\n");
        return outcome::damaged;
    }
    // Only 0 and 1 are accepted; 1 declares a single-file archive, which `enter_entry` then
    // enforces.
    if (info->get_flags() > 1) {
        vd::console::write_err(L"The archive is damaged: its information block is not valid.\n");
        return outcome::damaged;
    }
    single_file_ = info->get_flags() == 1;
    // The password is checked before the destination is touched, so a wrong one leaves nothing on
    // disk.
    if (!info->verify_checksum(password)) {
        vd::console::write_err(L"Wrong password.\n");
        return outcome::wrong_password;
    }
    auto cipher = info->create_cipher(password, HX_se_cipher::mode_decrypt);
    if (!cipher) {
        vd::console::write_err(L"The archive key cannot be derived (crypto unavailable).\n");
        return outcome::failed;
    }
    session_ = archive_.open_data_session(cipher.get());
    if (!session_) {
        vd::console::write_err(L"The archive is damaged: its records do not fit the file.\n");
        return outcome::damaged;
    }
    // Every archive the writer makes holds at least its source's own entry.
    if (session_->get_info().get_data_start_file_offset() == session_->get_info().get_data_end_file_offset()) {
        damaged(L"it holds no entries");
        return outcome::damaged;
    }
    // Listing writes nothing, so it needs no destination.
    if (!options_.list && !create_folders(options_.destination)) {
        vd::console::write_err(L"Cannot create the destination folder " + options_.destination + L".\n");
        return outcome::failed;
    }

    for (;;) {
        std::unique_ptr<HX_se_data> record = session_->get_next_data();
        if (!record) break;
        // `take` has already printed the reason and closed the session by the time it returns
        // false.
        if (!take(*record)) return outcome::damaged;
    }
    // A null record ends the loop both at the end of the data and at an unreadable record; only
    // `at_end` tells them apart.
    if (!session_->at_end()) {
        damaged(L"a record cannot be read");
        return outcome::damaged;
    }
    if (file_) {
        damaged(L"the last entry ends without its last record");
        return outcome::damaged;
    }
    // Reached only when the whole archive was read; after damage the folders keep the attributes
    // they were created with.
    finish_folders();
    return refused_ || failures_ ? outcome::incomplete : outcome::extracted;
}

// Tries the cheapest way first: a folder already known, then creation through `new_`, then
// CreateDirectoryW, going up to missing parents by recursion. For "D:\out\a\b" with "D:\out"
// missing, the calls climb to "D:\out" and create downwards from there. A folder that already
// exists counts as success.
bool archive_extractor::create_folders(const std::wstring& path) {
    if (path.empty()) return false;
    const std::wstring key = lower(path);
    if (known_folders_.count(key)) return true;
    const std::wstring above = parent_of(path);
    if (!above.empty() && new_.create(path, above, lower(above), key, true, nullptr)) {
        known_folders_.insert(key);
        return true;
    }
    bool made = CreateDirectoryW(path.c_str(), nullptr) != FALSE;
    if (!made && GetLastError() == ERROR_PATH_NOT_FOUND) {
        // The parents first, then this one again.
        const std::wstring parent = parent_of(path);
        made = !parent.empty() && parent != path && create_folders(parent) && CreateDirectoryW(path.c_str(), nullptr);
    }
    if (!made && !is_directory(path)) return false;
    // Only a folder made just now may be registered. One that was there before can hold files, and
    // names in it could not be taken as free.
    if (made) new_.folder_made(key);  // it was empty: everything in it from now on is this extraction's
    known_folders_.insert(key);
    return true;
}

// Returns false in every case, so that handlers can end with `return damaged(...)`. Callers build
// `why` as a new string, so it survives the reset of `file_` even when it contains that file's
// name.
bool archive_extractor::damaged(const std::wstring& why) {
    abandon_file();
    session_.reset();
    vd::console::write_err(L"The archive is damaged: " + why + L". Extraction stopped.\n");
    return false;
}

// Refusals and failures are counted apart from damage: either one turns the final result into
// `incomplete` without stopping the run.
void archive_extractor::refuse(const std::wstring& name, const wchar_t* why) {
    ++refused_;
    vd::console::write_err(L"Refused entry \"" + name + L"\": " + why + L".\n");
}

void archive_extractor::entry_failed(const std::wstring& name, const wchar_t* what) {
    ++failures_;
    vd::console::write_err(L"Could not extract \"" + name + L"\": " + error_text(what) + L".\n");
}

// `quiet` silences only the progress lines; a listing is printed regardless, and errors go out
// through other methods.
void archive_extractor::report(const std::wstring& name, const wchar_t* kind, uint64_t size) {
    if (options_.list) {
        vd::console::write_out(VD_stringf(L"%s %12llu  %s\n", kind, static_cast<unsigned long long>(size), name.c_str())
                      .get_string());
    } else if (!options_.quiet) {
        vd::console::write_out(VD_stringf(L"%3d%%  %s\n", session_ ? session_->get_progress() : 100, name.c_str()).get_string());
    }
}

// An empty result means the refusal is already reported and counted, so callers just skip the
// entry without reporting it again.
std::wstring archive_extractor::place(const std::wstring& name) {
    hx_se::entry_name parsed;
    if (!hx_se::parse_entry_name(name, parsed)) {
        refuse(name, parsed.refusal);
        return {};
    }
    std::wstring path = hx_se::place_entry(options_.destination, parsed);
    if (path.empty()) refuse(name, L"name leads outside the destination");
    return path;
}

bool archive_extractor::take(const HX_se_data& record) {
    const std::wstring name = record.get_name().get_string() ? record.get_name().get_string() : L"";
    // A file's records must follow one another directly. A new name while `file_` is set means the
    // earlier file never got its last record.
    if (file_ && file_->name != name) return damaged(L"entry \"" + file_->name + L"\" ends without its last record");
    if (record.get_dir()) {
        if (file_) return damaged(L"a folder record interrupts a file");
        // A folder is one record without data, at offset 0, that ends its entry and carries the folder
        // attribute; anything else is a file's record whose folder flag was damaged.
        if (record.get_ea() || record.get_length() || record.get_bytes() || record.get_offset() ||
            !record.get_last() || !(record.get_attributes() & FILE_ATTRIBUTE_DIRECTORY))
            return damaged(L"the folder record of \"" + name + L"\" is not a folder's");
        return enter_entry(name, true) && take_folder(record);
    }
    if (record.get_ea()) return take_tags(record);
    // Entry checks run once, at the first record of a file; later chunks find `file_` set and skip
    // them.
    if (!file_ && !enter_entry(name, false)) return false;
    return take_file_data(record);
}

bool archive_extractor::enter_entry(const std::wstring& name, bool folder) {
    // `entries_` still holds the number of earlier entries: the first file sees 0 and passes, a
    // second one sees 1 and is damage.
    if (single_file_ && (entries_ > 0 || folder))
        return damaged(L"it says it holds a single file, but holds more");
    ++entries_;
    hx_se::entry_name parsed;
    if (!hx_se::parse_entry_name(name, parsed)) return true;  // refused on its own when it is placed
    // After the loop `key` is the entry and `parent` the folder holding it. Components "Docs",
    // "Sub", "a.txt" end as key "docs\sub\a.txt" and parent "docs\sub", which must already be in
    // the set. With one component `parent` stays empty and the check is skipped.
    std::wstring key, parent;
    for (size_t i = 0; i < parsed.components.size(); ++i) {
        if (i) {
            parent = key;
            key += L'\\';
        }
        key += lower(parsed.components[i]);
    }
    // Top-level entries: the source itself (or everything below a drive root that was the source).
    if (!parent.empty() && !archived_folders_.count(parent))
        return damaged(L"entry \"" + name + L"\" comes without the folder that holds it");
    // Recorded before the folder is placed or created, so a folder that cannot be made does not
    // turn its contents into archive damage.
    if (folder) archived_folders_.insert(std::move(key));
    return true;
}

bool archive_extractor::take_folder(const HX_se_data& record) {
    const std::wstring name = record.get_name().get_string();
    if (options_.list) {
        report(name, L"<folder>", 0);
        return true;
    }
    const std::wstring path = place(name);
    if (path.empty()) return true;
    if (!create_folders(path)) {
        entry_failed(name, L"folder cannot be created");
        return true;
    }
    // Attributes wait for `finish_folders`; set now, they would be on the folder while its
    // contents are still being written.
    folders_.push_back({path, record.get_attributes()});
    report(name, L"<folder>", 0);
    return true;
}

// Sets `file_` even when nothing can be written, because the following records need it for the
// name and offset checks. A place that cannot be used is marked by `write_failed` and reported
// once, in `finish_file`.
bool archive_extractor::begin_file(const HX_se_data& record) {
    file_.emplace();
    file_->name = record.get_name().get_string();
    if (options_.list) return true;
    file_->final_path = place(file_->name);
    if (file_->final_path.empty()) return true;  // refused: its records are read and dropped
    // In a folder this extraction made, a name it has not used yet is free: created there directly.
    const std::wstring key = lower(file_->final_path), folder = parent_of(file_->final_path);
    // A key in `known_folders_` means a folder stands at this very path, so the direct way is
    // skipped.
    if (!known_folders_.count(key) && create_folders(folder) &&
        new_.create(file_->final_path, folder, lower(folder), key, false, &file_->handle)) {
        // Equal paths tell `finish_file` that no move is needed, and `abandon_file` that the final
        // path itself is to be deleted.
        file_->temp_path = file_->final_path;
        return true;
    }
    file_->existing = GetFileAttributesW(file_->final_path.c_str());
    // A folder of the same name is never replaced by a file.
    if ((file_->existing != INVALID_FILE_ATTRIBUTES && (file_->existing & FILE_ATTRIBUTE_DIRECTORY)) ||
        !create_folders(parent_of(file_->final_path))) {
        file_->write_failed = true;
        return true;
    }
    // Nothing stands at the place: the file is written there directly (created new, so nothing is
    // replaced) and removed again if the archive breaks before its last record.
    if (file_->existing == INVALID_FILE_ATTRIBUTES) {
        file_->handle.reset(CreateFileW(file_->final_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file_->handle) file_->temp_path = file_->final_path;
    }
    // Runs when a file is to be replaced, or when the direct creation failed. It tries ".~qsx0" to
    // ".~qsx99", and CREATE_NEW passes over names already taken.
    for (unsigned attempt = 0; attempt < 100 && !file_->handle; ++attempt) {
        file_->temp_path = file_->final_path + VD_stringf(L".~qsx%u", attempt).get_string();
        file_->handle.reset(CreateFileW(file_->temp_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    if (!file_->handle) {
        // The last name tried may be somebody else's file; clearing it keeps the cleanup from
        // deleting that file.
        file_->temp_path.clear();
        file_->write_failed = true;
    }
    return true;
}

bool archive_extractor::take_file_data(const HX_se_data& record) {
    if (!file_ && !begin_file(record)) return false;
    // Chunks come in order, each starting where the one before ended.
    if (record.get_offset() != file_->written) return damaged(L"entry \"" + file_->name + L"\" has a gap");
    const uint32_t length = record.get_length();
    if (length && !record.get_bytes()) return damaged(L"a record lacks its data");
    // After one failed write the rest is skipped, yet `written` keeps counting below, so the
    // offset check still works for refused, listed and failed files.
    if (file_->handle && !file_->write_failed && length &&
        !hx_se::write_all(file_->handle.get(), record.get_bytes(), length))
        file_->write_failed = true;
    file_->written += length;
    // The last nonzero value wins; a record with zero leaves the earlier attributes alone.
    if (record.get_attributes()) file_->attributes = record.get_attributes();
    if (record.get_last()) finish_file();
    return true;
}

bool archive_extractor::take_tags(const HX_se_data& record) {
    // Tags never begin an entry: at least one data record has to come first, even for an empty
    // file.
    if (!file_) return damaged(L"tags without their file");
    if (!record.get_last()) return damaged(L"tags that are not the last record of their file");
    // The tag record sits at offset 0; one at another offset is a chunk of the file's data whose flag was
    // damaged, and the file would end short of the size its records declare.
    if (record.get_offset() != 0)
        return damaged(L"entry \"" + file_->name + L"\" ends before the size its records declare");
    if (record.get_bytes() && record.get_length())
        file_->tags.assign(record.get_bytes(), record.get_bytes() + record.get_length());
    finish_file();
    return true;
}

void archive_extractor::finish_file() {
    // Taken out of `file_` first, so every return below leaves the extractor ready for the next
    // entry.
    pending_file f = std::move(*file_);
    file_.reset();
    if (options_.list) {
        report(f.name, L"      ", f.written);
        return;
    }
    if (f.final_path.empty()) return;  // refused
    // The handle was opened without sharing, so it must be closed before the file can be moved,
    // deleted or given attributes.
    f.handle.reset();
    if (f.write_failed) {
        if (!f.temp_path.empty()) DeleteFileW(f.temp_path.c_str());
        entry_failed(f.name, L"file cannot be written");
        return;
    }
    // A read-only file of the same name is replaced like any other.
    if (f.existing != INVALID_FILE_ATTRIBUTES && (f.existing & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(f.final_path.c_str(), f.existing & ~FILE_ATTRIBUTE_READONLY);
    if (f.temp_path != f.final_path &&
        !MoveFileExW(f.temp_path.c_str(), f.final_path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        // Reported before the delete, which could overwrite the error of the move.
        entry_failed(f.name, L"file cannot be put in place");
        DeleteFileW(f.temp_path.c_str());
        return;
    }
    // A new file carries the archive bit already; only the other bits need a call.
    const uint32_t a = f.attributes & k_restorable;
    // 0x20 (archive) alone makes no call, while 0x21 (archive and read-only) sets both bits.
    if (a & ~FILE_ATTRIBUTE_ARCHIVE) SetFileAttributesW(f.final_path.c_str(), a);
    // Tags come last, once the file is complete at its final path, which is the path the sink
    // receives.
    if (!f.tags.empty() && tags_) tags_->set_tags(f.final_path, f.tags.data(), static_cast<uint32_t>(f.tags.size()));
    report(f.name, L"", f.written);
}

// Does nothing without an open file, so `damaged` and the destructor can both call it. The handle
// is closed first because an unshared open file cannot be deleted.
void archive_extractor::abandon_file() {
    if (!file_) return;
    file_->handle.reset();
    if (!file_->temp_path.empty()) DeleteFileW(file_->temp_path.c_str());
    file_.reset();
}

// `enter_entry` lets a folder in only after its parent, so `folders_` runs from the top down and
// the reverse walk meets children first.
void archive_extractor::finish_folders() {
    // Deepest first, so that a read-only folder is marked only after everything inside it was written.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it)
        if (const uint32_t a = it->attributes & k_restorable) SetFileAttributesW(it->path.c_str(), a);
}

}  // namespace stub
