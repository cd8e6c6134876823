#include "hx_se_file_prefetch.h"

#include <mutex>
#include <utility>

namespace {

// Opens in flight beyond a few gain nothing: they queue in the file system's server.
constexpr unsigned k_max_workers = 4;
// Files opened ahead per helper: enough that a helper rarely idles while the archiving thread takes one.
constexpr size_t k_files_per_worker = 4;

}  // namespace

HX_se_file_prefetch::HX_se_file_prefetch(std::vector<std::wstring> paths, uint32_t chunk, HX_se_build_timing* timing)
    : paths_(std::move(paths)), chunk_(chunk), timing_(timing) {
    const unsigned n = vd::processor_count(k_max_workers);
    if (n < 2 || paths_.size() < 2) return;  // nothing to gain: the archiving thread opens its files
    window_ = n * k_files_per_worker;
    slots_.resize(window_);
    ready_.assign(window_, 0);
    workers_ = vd::start_workers(n, [this] { worker(); });
    if (workers_.empty()) window_ = 0;
}

HX_se_file_prefetch::~HX_se_file_prefetch() {
    {
        std::lock_guard<vd::srw_lock> hold(lock_);
        quit_ = true;
    }
    room_.notify_all();
    for (auto& t : workers_) t->join();
}

void HX_se_file_prefetch::open(const std::wstring& path, file& out) const {
    HX_se_timed timed(timing_, HX_se_build_timing::reading);
    out.handle.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.handle) {
        out.open_error = GetLastError();
        return;
    }
    out.opened = true;
    LARGE_INTEGER whole{};
    if (!GetFileSizeEx(out.handle.get(), &whole)) {
        out.size_error = GetLastError();
        return;
    }
    out.size_ok = true;
    out.size = whole.QuadPart;
    if (out.size <= 0 || out.size >= 0x100000000LL) return;
    const DWORD want = out.size < chunk_ ? static_cast<DWORD>(out.size) : chunk_;
    out.head.reset(new uint8_t[want]);
    out.head_read = true;
    out.head_ok = ReadFile(out.handle.get(), out.head.get(), want, &out.head_length, nullptr) != FALSE;
    if (!out.head_ok) out.head_error = GetLastError();
    // The head holds the whole file: nothing more is read from it.
    if (out.head_ok && out.head_length == out.size) out.handle.reset();
}

void HX_se_file_prefetch::worker() {
    for (;;) {
        size_t i;
        {
            std::unique_lock<vd::srw_lock> hold(lock_);
            room_.wait(hold, [&] { return quit_ || (next_ < paths_.size() && next_ < taken_ + window_); });
            if (quit_) return;
            i = next_++;
        }
        file f;
        try {
            open(paths_[i], f);
        } catch (...) {
            // No memory for the head: the file counts as not opened, and the build fails on it.
            f = file{};
            f.open_error = ERROR_NOT_ENOUGH_MEMORY;
        }
        {
            std::lock_guard<vd::srw_lock> hold(lock_);
            slots_[i % window_] = std::move(f);
            ready_[i % window_] = 1;
        }
        arrived_.notify_one();  // only the archiving thread waits for arrivals
    }
}

HX_se_file_prefetch::file HX_se_file_prefetch::take() {
    file out;
    if (window_ == 0) {
        if (taken_ < paths_.size()) open(paths_[taken_++], out);
        return out;
    }
    {
        std::unique_lock<vd::srw_lock> hold(lock_);
        if (taken_ >= paths_.size()) return out;
        const size_t slot = taken_ % window_;
        arrived_.wait(hold, [&] { return ready_[slot] != 0; });
        out = std::move(slots_[slot]);
        ready_[slot] = 0;
        ++taken_;
    }
    room_.notify_one();  // one slot freed: one helper can go on
    return out;
}
