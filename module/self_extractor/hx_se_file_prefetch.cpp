#include "hx_se_file_prefetch.h"

#include <mutex>
#include <utility>

namespace {

// Opens in flight beyond a few gain nothing: they queue in the file system's server.
constexpr unsigned k_max_workers = 4;
// Files opened ahead per helper: enough that a helper rarely idles while the archiving thread takes one.
constexpr size_t k_files_per_worker = 4;

}  // namespace

HX_se_file_prefetch::HX_se_file_prefetch(const std::vector<std::pair<std::wstring, uint32_t>>& files, uint32_t chunk,
                                         HX_se_build_timing* timing)
    : chunk_(chunk), timing_(timing) {
    paths_.reserve(files.size());
    starts_.reserve(files.size());
    uint64_t start = 0;
    for (const auto& f : files) {
        paths_.push_back(f.first);
        starts_.push_back(start);
        start += f.second;
    }
    const unsigned n = vd::processor_count(k_max_workers);
    if (n < 2 || paths_.size() < 2) return;  // nothing to gain: the archiving thread opens its files
    window_ = n * k_files_per_worker;
    reach_ = uint64_t(window_) * chunk_;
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

bool HX_se_file_prefetch::may_open(size_t i) const {
    if (i >= paths_.size() || i >= taken_ + window_) return false;
    if (i < requested_) return true;  // the archiving thread waits for it
    // Measured from the start of the file being archived (the last one asked for).
    const uint64_t from = requested_ ? starts_[requested_ - 1] : 0;
    return starts_[i] - from <= reach_;
}

void HX_se_file_prefetch::worker() {
    for (;;) {
        size_t i;
        std::vector<vd::unique_file> closing;
        {
            std::unique_lock<vd::srw_lock> hold(lock_);
            room_.wait(hold, [&] { return quit_ || !closing_.empty() || may_open(next_); });
            if (quit_) return;
            if (!closing_.empty())
                closing.swap(closing_);
            else
                i = next_++;
        }
        if (!closing.empty()) {
            HX_se_timed timed(timing_, HX_se_build_timing::reading);
            closing.clear();
            continue;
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

void HX_se_file_prefetch::close(vd::unique_file handle) {
    if (!handle) return;
    if (window_ == 0) return;  // no helper: closed here, on leaving
    {
        std::lock_guard<vd::srw_lock> hold(lock_);
        closing_.push_back(std::move(handle));
    }
    room_.notify_one();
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
        requested_ = taken_ + 1;
        if (next_ == taken_) room_.notify_all();  // not started yet: it (and those near it) may be opened now
        const size_t slot = taken_ % window_;
        if (!ready_[slot]) {
            HX_se_timed timed(timing_, HX_se_build_timing::opening);
            arrived_.wait(hold, [&] { return ready_[slot] != 0; });
        }
        out = std::move(slots_[slot]);
        ready_[slot] = 0;
        ++taken_;
    }
    room_.notify_all();  // a slot is free
    return out;
}
