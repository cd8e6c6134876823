#include "hx_page_warmer.h"

#include <mutex>

namespace {

// Pages touched per hold of the lock: short enough that a claim waits only microseconds for it.
constexpr size_t k_pages_per_step = 16;

}  // namespace

HX_page_warmer::HX_page_warmer(unsigned char* base, size_t length, size_t window)
    : base_(base), length_(base ? length : 0), window_(window) {
    SYSTEM_INFO si{};
    GetSystemInfo(&si);
    if (si.dwPageSize) page_ = si.dwPageSize;
    if (length_ > window_) helper_ = vd::start_workers(1, [this] { run(); });
}

HX_page_warmer::~HX_page_warmer() {
    {
        std::lock_guard<vd::srw_lock> hold(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    for (auto& thread : helper_) thread->join();
}

void HX_page_warmer::claim(size_t end) {
    if (helper_.empty()) return;
    {
        std::lock_guard<vd::srw_lock> hold(lock_);
        if (end > claimed_) claimed_ = end;
    }
    changed_.notify_all();
}

void HX_page_warmer::run() {
    // The first page that starts at or behind the claimed end: the writer may be inside the one before.
    size_t next = 0;
    std::unique_lock<vd::srw_lock> hold(lock_);
    for (;;) {
        changed_.wait(hold, [&] { return stop_ || next < claimed_ + window_; });
        if (stop_) return;
        if (next < claimed_) next = (claimed_ + page_ - 1) / page_ * page_;
        if (next >= length_) return;
        // Under the lock, so that no claim reaches these pages while they are written.
        for (size_t i = 0; i < k_pages_per_step && next < length_ && next < claimed_ + window_; ++i, next += page_)
            *static_cast<volatile unsigned char*>(base_ + next) = 0;
        // Let a waiting claim in between steps.
        hold.unlock();
        hold.lock();
    }
}
