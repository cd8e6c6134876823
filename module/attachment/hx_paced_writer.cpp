/*
 * Writes each block whole or in small pieces, timing both ways and mostly taking the one that has
 * lately cost less per byte.
 */
#include "hx_paced_writer.h"

namespace {

constexpr DWORD k_small_piece = 8 * 1024;
// Every this many parts the way not taken is timed again.
constexpr unsigned k_probe_every = 64;

}  // namespace

namespace hx_file_write {

bool write_all(HANDLE file, const void* data, size_t bytes, DWORD piece) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (bytes) {
        const DWORD part = bytes > piece ? piece : static_cast<DWORD>(bytes);
        DWORD written = 0;
        // A short write fails too; the bytes already written stay in the file.
        if (!WriteFile(file, p, part, &written, nullptr) || written != part) return false;
        p += part;
        bytes -= part;
    }
    return true;
}

}  // namespace hx_file_write

int HX_paced_writer::choose() const {
    // A cost of zero counts as not yet timed, so whole is tried first, then small.
    if (cost_[k_whole] <= 0) return k_whole;
    if (cost_[k_small] <= 0) return k_small;
    const int better = cost_[k_whole] <= cost_[k_small] ? k_whole : k_small;
    // At multiples of 64 the dearer way runs, refreshing its old cost.
    return parts_ % k_probe_every == 0 ? 1 - better : better;
}

bool HX_paced_writer::write(const void* data, size_t bytes) {
    const int way = choose();
    LARGE_INTEGER start{}, end{};
    QueryPerformanceCounter(&start);
    if (!hx_file_write::write_all(file_, data, bytes, way == k_small ? k_small_piece : hx_file_write::k_largest_piece)) return false;
    QueryPerformanceCounter(&end);
    const double per_byte = double(end.QuadPart - start.QuadPart) / double(bytes ? bytes : 1);
    // The newest time weighs half, so older ones fade: 4 then 2 gives 3.
    cost_[way] = cost_[way] > 0 ? (cost_[way] + per_byte) / 2 : per_byte;
    ++parts_;
    return true;
}
