/*
 * Overwrites a file's data in three passes, renames the file twice and deletes it. The path entry
 * point opens the file, the handle overload lists its streams, and each stream is run through the
 * passes with the byte count of the streams before it, so that progress covers the whole file.
 * When the listing fails, only the stream behind the handle is overwritten. A failed or cancelled
 * overwrite returns before the renames, so the file stays under its own name.
 */
#include "vd_secure_delete.h"

#include "vd_handle.h"
#include "vd_secure_delete_streams.h"
#include "vd_trace.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

namespace {

constexpr wchar_t k_name[] = L"VD_secure_delete::secure_delete";
constexpr DWORD k_unit = 65536;  // the write buffer and the unit of the overwriting writes
constexpr int k_passes = 3;
// Hexadecimal digits only: valid in every file name, never a device name, and the two strings differ
// at every position, so the second rename always changes every character again.
constexpr wchar_t k_first_names[] = L"0123456789ABCDEF0123456789ABCDEF";
constexpr wchar_t k_second_names[] = L"FEDCBA9876543210FEDCBA9876543210";
// 32 digits and the terminator; hidden_name indexes these strings modulo 32.
static_assert(sizeof(k_first_names) / sizeof(wchar_t) == 33 && sizeof(k_second_names) / sizeof(wchar_t) == 33);
// The main stream is opened again by path while the first write handle is still open, so both
// opens must share writing or the second would fail.
constexpr DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// OPEN_EXISTING neither creates nor truncates, so the old length is still there to be written
// over.
vd::unique_file open_for_overwrite(const wchar_t* path) {
    return vd::unique_file(CreateFileW(path, GENERIC_WRITE, k_share_all, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
}

// One stream's three passes: fills the buffer, writes it over the stream, reports, flushes.
class overwrite_passes {
public:
    // The stream handle is borrowed and must stand at the start of the data, because the first
    // rewind comes only after the first pass.
    overwrite_passes(HANDLE stream, uint64_t size, uint64_t before, uint64_t total, VD_secure_delete_progress* progress)
        : stream_(stream), size_(size), before_(before), total_(total), progress_(progress),
          buffer_(new unsigned char[k_unit]) {}

    // false with cancelled() set when the progress object asked to stop.
    bool run() {
        // before_ is 0 for the first stream and for one that follows only empty streams. With a
        // total of 0 there is nothing to write, so progress goes straight to 100 and its answer is
        // ignored.
        if (before_ == 0) {
            if (total_ == 0) {
                if (progress_) progress_->on_progress(100);
                VD_trace::enter(k_name, 0, L"(2) ret TRUE");
                return true;
            }
            if (!report(0)) return false;
        }
        srand(GetTickCount());
        bool ok = true;
        for (int pass = 0; pass < k_passes && ok; ++pass) {
            fill(pass);
            ok = write_pass(pass);
            // Leaves before the flush, which could replace the ERROR_CANCELLED that report has
            // set.
            if (cancelled_) return false;
            // Each pattern reaches the disk before the next one is written over it; a flush or a rewind
            // that fails ends the deletion rather than let passes coalesce or the file grow.
            if (ok) ok = FlushFileBuffers(stream_) != FALSE;
            LARGE_INTEGER start{};
            if (ok) ok = SetFilePointerEx(stream_, start, nullptr, FILE_BEGIN) != FALSE;
        }
        VD_trace::enter(k_name, 0, L"(2) ret: %d", ok ? 1 : 0);
        return ok;
    }

    bool cancelled() const { return cancelled_; }

private:
    void fill(int pass) {
        if (pass == 0) {
            memset(buffer_.get(), 0x00, k_unit);
        } else if (pass == 1) {
            memset(buffer_.get(), 0xFF, k_unit);
        } else {
            // Drawn once per pass, so each 64 KB block of the stream gets the same bytes.
            for (DWORD i = 0; i < k_unit; ++i) buffer_[i] = static_cast<unsigned char>(rand() & 0xFF);
        }
    }

    bool write(DWORD bytes) {
        DWORD written = 0;
        // A short write counts as a failure, since part of the old data would remain.
        return WriteFile(stream_, buffer_.get(), bytes, &written, nullptr) && written == bytes;
    }

    bool write_pass(int pass) {
        // A size of 150000 gives two full blocks and a rest of 18928. In the second pass the first
        // block reports (150000 + 65536) / 3 = 71845 bytes done, which is 47 percent when this is
        // the only stream.
        const uint64_t full = size_ / k_unit;
        const DWORD rest = static_cast<DWORD>(size_ % k_unit);
        const uint64_t pass_base = static_cast<uint64_t>(pass) * size_;
        for (uint64_t k = 0; k < full; ++k) {
            if (!write(k_unit)) return false;
            if (!report(percent((pass_base + (k + 1) * k_unit) / 3))) return false;
        }
        if (rest && !write(rest)) return false;
        return report(percent((static_cast<uint64_t>(pass + 1) * size_) / 3));
    }

    // All in 64-bit arithmetic: "done" bytes of this stream (a third per pass) plus the earlier streams.
    int percent(uint64_t done) const {
        if (total_ == 0) return 100;
        // Rounds down, and stays within 100 as long as before_ plus this stream's size does not
        // exceed total_.
        return static_cast<int>((done + before_) * 100 / total_);
    }

    // Without a progress object nothing can cancel. A refusal ends the run even at 100 percent,
    // and since the buffer is freed here, no write may follow.
    bool report(int value) {
        if (!progress_ || progress_->on_progress(value)) return true;
        cancelled_ = true;
        buffer_.reset();
        SetLastError(ERROR_CANCELLED);
        VD_trace::enter(k_name, 0, L"(2) ret FALSE");
        return false;
    }

    HANDLE stream_;
    uint64_t size_, before_, total_;
    VD_secure_delete_progress* progress_;
    std::unique_ptr<unsigned char[]> buffer_;
    bool cancelled_ = false;
};

void trace_stream(const VD_stream_list::entry& e) {
    VD_trace::message(k_name, L"StreamName %.*s Eof %016I64X Alloc %016I64X\n", static_cast<int>(e.name.size()),
                      e.name.c_str(), e.size, e.allocation);
}

// Stops at the first stream that fails; those before it are already overwritten. An empty list
// succeeds without writing anything.
bool overwrite_listed_streams(const wchar_t* path, const VD_stream_list& streams, VD_secure_delete_progress* progress) {
    const uint64_t total = streams.total_size();
    uint64_t before = 0;
    for (const auto& stream : streams.entries()) {
        trace_stream(stream);
        std::wstring stream_path(path);
        // A named stream is opened as the path followed directly by its name, so the name has to
        // bring its own leading colon.
        if (!VD_stream_list::is_main_stream(stream.name)) stream_path += stream.name;
        vd::unique_file handle = open_for_overwrite(stream_path.c_str());
        if (!handle) {
            VD_trace::message(k_name, L"failed to open stream: %d\n", static_cast<int>(GetLastError()));
            return false;
        }
        if (!VD_secure_delete::secure_delete(handle.get(), stream.size, before, total, progress)) return false;
        // Advances even though the sizes come from the listing, so the next stream's percentages
        // start where this one's ended.
        before += stream.size;
    }
    return true;
}

}  // namespace

namespace VD_secure_delete {

VD_string hidden_name(const wchar_t* path, int which) {
    if (!path) return VD_string(static_cast<const wchar_t*>(nullptr));
    const wchar_t* source = which == 0 ? k_first_names : k_second_names;
    std::wstring text(path);
    // Works back from the end to the last backslash, replacing the dot too and keeping the length;
    // index 0 is never touched. The digit depends on the position in the whole path: C:\a.txt
    // becomes C:\34567 and then C:\CBA98.
    for (size_t i = text.size(); i-- > 1 && text[i] != L'\\';) text[i] = source[i % 32];
    return VD_string(text.c_str());
}

bool secure_delete(HANDLE stream, uint64_t size, uint64_t before, uint64_t total, VD_secure_delete_progress* progress) {
    VD_trace::message(k_name, L"(2) file_handle: %p Size: %I64d bytes_total: %d\n", stream, static_cast<long long>(size),
                      static_cast<int>(total));
    SetLastError(0);
    overwrite_passes passes(stream, size, before, total, progress);
    return passes.run();
}

bool secure_delete(HANDLE file, const wchar_t* path, VD_secure_delete_progress* progress) {
    VD_trace::enter(k_name, 0, L"(1) File: %s", path ? path : L"");
    SetLastError(0);
    VD_stream_list streams;
    const long status = streams.read(file);
    bool ok;
    if (status != 0) {
        VD_trace::message(k_name, L"failed to get stream info: %08X (using regular file handle instead)\n",
                          static_cast<unsigned>(status));
        // The handle's stream counts as the whole file here: nothing before it, and its own size
        // as the total.
        LARGE_INTEGER size{};
        ok = GetFileSizeEx(file, &size) && secure_delete(file, static_cast<uint64_t>(size.QuadPart), 0,
                                                         static_cast<uint64_t>(size.QuadPart), progress);
    } else {
        VD_trace::message(k_name, L"successfully got stream info\n");
        for (const auto& stream : streams.entries()) trace_stream(stream);
        // Listed streams are reopened by name, so a null path fails here, while the fallback above
        // works without one.
        ok = path && overwrite_listed_streams(path, streams, progress);
    }
    VD_trace::enter(k_name, 0, L"(1) ret: %d", ok ? 1 : 0);
    return ok;
}

// For a caller that already holds the listing; nothing is renamed or deleted, and path must not be
// null when the list has entries.
bool overwrite_streams(const wchar_t* path, const VD_stream_list& streams, VD_secure_delete_progress* progress) {
    return overwrite_listed_streams(path, streams, progress);
}

bool secure_delete(const wchar_t* path, VD_secure_delete_progress* progress) {
    VD_trace::enter(k_name, 0, L"File: %s", path ? path : L"");
    if (!path || !*path) return false;
    {
        // The block closes this handle before the renames and the deletion; a file deleted while a
        // handle is open goes away only when the last one closes.
        vd::unique_file file = open_for_overwrite(path);
        if (!file) return false;
        if (!secure_delete(file.get(), path, progress)) return false;
    }
    VD_trace::enter(k_name, 0, L"sub secure_delete OK");

    const VD_string first = hidden_name(path, 0);
    const VD_string second = hidden_name(path, 1);
    // Follows the file through the renames, so that a failed one still leaves the name it can be
    // deleted by.
    const wchar_t* last = path;
    if (MoveFileW(path, first.get_string())) {
        last = first.get_string();
        if (MoveFileW(first.get_string(), second.get_string())) last = second.get_string();
    }

    // After a rename, path normally names nothing and the second call does the work; if the first
    // rename failed, last is still path and the same name is tried twice.
    bool ok = DeleteFileW(path) || DeleteFileW(last);
    if (!ok) {
        // After a short wait for other users of the file, the deletion is left to the handle: the
        // file goes when doomed closes at the end of this block, so ok tells only that the open
        // succeeded.
        Sleep(50);
        vd::unique_file doomed(CreateFileW(last, DELETE, k_share_all, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        ok = doomed.valid();
    }
    VD_trace::enter(k_name, 0, L"ret: %d", ok ? 1 : 0);
    return ok;
}

}  // namespace VD_secure_delete
