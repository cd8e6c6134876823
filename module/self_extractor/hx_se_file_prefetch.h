#pragma once
// Opens the files of a build ahead of the thread that archives them: a few helper threads open each file,
// take its size and read its first chunk, in the scan's order and a bounded window ahead, and close the
// files that chunk holds whole (and, once the archiving thread has read them to their end, the others). Under Wine every open, size query and close is a round trip to the
// server; made by helpers, those trips overlap the archiving thread's own work instead of adding to it.
// The archiving thread takes the files in the same order and sees what it would have seen opening them
// itself (failures included, with their last-error values to trace). A file is opened ahead only while
// it starts near the file being archived (by the scanned sizes, within a few chunks' worth of bytes), so
// one that becomes unreadable while a large file before it is archived still fails the build.
#include "hx_se_build_timing.h"
#include "vd_handle.h"
#include "vd_lock.h"
#include "vd_win.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class HX_se_file_prefetch {
public:
    // One file as it was opened for archiving.
    struct file {
        vd::unique_file handle;  // open while chunks remain to be read; closed once the head holds the file whole
        bool opened = false;
        DWORD open_error = 0;
        bool size_ok = false;
        DWORD size_error = 0;
        int64_t size = 0;
        bool head_read = false;  // a first read was made (size above 0 and below 4 GiB)
        bool head_ok = false;
        DWORD head_error = 0;
        DWORD head_length = 0;
        std::unique_ptr<uint8_t[]> head;
    };

    // `files`: the paths and scanned sizes of the files to archive, in the order they will be taken.
    // `chunk`: the size of a first read.
    HX_se_file_prefetch(const std::vector<std::pair<std::wstring, uint32_t>>& files, uint32_t chunk,
                        HX_se_build_timing* timing);
    ~HX_se_file_prefetch();
    HX_se_file_prefetch(const HX_se_file_prefetch&) = delete;
    HX_se_file_prefetch& operator=(const HX_se_file_prefetch&) = delete;

    // The next file in order (opened on the calling thread when no helper runs); once per path at most.
    file take();
    // Closes a file the caller has read to its end: on a helper, so that the close's round trip to the
    // file system's server (and the wait for the processor after it) is not the archiving thread's. Every
    // file given here is closed before the destructor returns.
    void close(vd::unique_file handle);

private:
    void worker();
    void open(const std::wstring& path, file& out) const;
    bool may_open(size_t i) const;  // under the lock

    std::vector<std::wstring> paths_;
    std::vector<uint64_t> starts_;  // where each file starts in the files' bytes, by the scanned sizes
    uint64_t reach_ = 0;           // how far past the start of the file being archived files are opened
    uint32_t chunk_;
    HX_se_build_timing* timing_;
    size_t window_ = 0;
    std::vector<file> slots_;  // file i waits in slot i % window
    std::vector<char> ready_;
    std::vector<vd::unique_file> closing_;  // read to their end, for a helper to close
    size_t next_ = 0;   // the next path a helper opens
    size_t taken_ = 0;      // the next file the archiving thread takes
    size_t requested_ = 0;  // the files the archiving thread has asked for
    bool quit_ = false;
    vd::srw_lock lock_;
    vd::condition room_, arrived_;
    std::vector<std::unique_ptr<vd::worker_thread>> workers_;
};
