#pragma once
// Writes a large stream to a file part by part, each part in one call or in small pieces, whichever has
// lately been faster per byte. The system gives a write the file's new cache pages in folios as large as
// the write allows, and large ones may come from memory that is slow to clear the first time: on this
// platform 2.8 GB went out in 6 s as 1 MiB writes and in 1.4 s as 8 KiB ones, while with memory at hand
// the 1 MiB writes took 0.4 s. Which case holds can change while the file is written, so the way taken
// is timed on every part and the other one tried again now and then.
#include "vd_win.h"

#include <cstddef>

namespace hx_file_write {

// The most one WriteFile call is given: its count is 32 bits, and 1 GiB keeps each call well inside it.
inline constexpr DWORD k_largest_piece = 0x40000000;

// Writes all `bytes` in calls of at most `piece` bytes; false at the first call that fails or writes
// less.
bool write_all(HANDLE file, const void* data, size_t bytes, DWORD piece = k_largest_piece);

}  // namespace hx_file_write

class HX_paced_writer {
public:
    explicit HX_paced_writer(HANDLE file) : file_(file) {}

    // Writes one part (of any length; parts of about 1 MiB are what it is timed for).
    bool write(const void* data, size_t bytes);

private:
    static constexpr int k_whole = 0;
    static constexpr int k_small = 1;
    int choose() const;

    HANDLE file_;
    double cost_[2] = {0, 0};  // counter ticks per byte, 0 until timed
    unsigned parts_ = 0;
};
