#include "hx_se_probe_pool.h"

#include "qor_dlp.h"
#include "vd_nt.h"

#include <exception>
#include <optional>
#include <utility>

namespace {

// Opens in flight beyond this gain nothing: they queue in the file system.
constexpr unsigned k_max_workers = 8;

}  // namespace

HX_se_probe_pool::HX_se_probe_pool(HX_se_build_timing* timing) : timing_(timing) {
    const unsigned n = vd::processor_count(k_max_workers);
    if (n < 2) return;  // one processor: the scanning thread probes alone
    workers_ = vd::start_workers(n, [this] { worker(); });
}

HX_se_probe_pool::~HX_se_probe_pool() {
    {
        std::lock_guard<vd::srw_lock> hold(lock_);
        quit_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t->join();
}

bool HX_se_probe_pool::probe(std::vector<HX_se_file_scan::file_info>& entries) {
    if (workers_.empty()) return false;
    {
        std::lock_guard<vd::srw_lock> hold(lock_);
        entries_ = &entries;
        next_ = 0;
        busy_ = static_cast<unsigned>(workers_.size());
        ++generation_;
    }
    wake_.notify_all();
    std::unique_lock<vd::srw_lock> hold(lock_);
    done_.wait(hold, [&] { return busy_ == 0; });
    entries_ = nullptr;
    // A probe that could not be made (out of memory) must not pass for an entry that is not there.
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return true;
}

void HX_se_probe_pool::worker() {
    std::optional<QOR_dlp> dlp;  // this thread's connection to the tag service
    std::exception_ptr broken;
    try {
        dlp.emplace();
    } catch (...) {
        broken = std::current_exception();
    }
    VD_nt nt;
    unsigned seen = 0;
    for (;;) {
        std::vector<HX_se_file_scan::file_info>* entries;
        {
            std::unique_lock<vd::srw_lock> hold(lock_);
            wake_.wait(hold, [&] { return quit_ || generation_ != seen; });
            if (quit_) return;
            seen = generation_;
            entries = entries_;
        }
        std::exception_ptr failure = broken;
        for (size_t i; !failure && (i = next_++) < entries->size();) {
            try {
                (*entries)[i].probe(*dlp, nt, timing_);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        std::lock_guard<vd::srw_lock> hold(lock_);
        if (failure && !failure_) failure_ = failure;
        if (--busy_ == 0) done_.notify_one();
    }
}
