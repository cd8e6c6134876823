#include "hx_se_record_batch.h"

#include "vd_trace.h"

HX_se_record_batch::HX_se_record_batch(HX_se_file_manager& manager, const HX_se_cipher& cipher,
                                       HX_se_build_timing* timing)
    : manager_(manager), cipher_(cipher), timing_(timing) {
    // Two workers for every three processors: the build's pace is set by the reading thread, the helpers
    // that open files ahead of it and, under Wine, the file system's server, all of which wait for a
    // processor whenever every one is compressing; compression keeps up with a third fewer (measured on 15
    // processors: ten workers built faster than fifteen, twelve or eight).
    const unsigned processors = vd::processor_count(16);
    const unsigned n = processors - processors / 3;
    // Eight records per worker: each hand-off wakes every worker, and the woken workers take the reading
    // thread's processor from it for a while; with two per worker those wake-ups were a third of its time.
    capacity_ = 8 * static_cast<size_t>(n);
    if (timing_) timing_->workers = n;
    items_.reserve(capacity_);
    in_flight_.reserve(capacity_);
    // The calling thread reads the next batch meanwhile.
    workers_ = vd::start_workers(n, [this] { worker(); });
}

HX_se_record_batch::~HX_se_record_batch() {
    {
        std::lock_guard<vd::srw_lock> hold(lock_);
        quit_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t->join();
}

void HX_se_record_batch::prepare_items() {
    HX_se_timed timed(timing_, HX_se_build_timing::compression);
    // Threads draw indices from the shared next_, so one that gets quick records simply takes more
    // of them.
    for (size_t i; (i = next_++) < in_flight_.size();) {
        item& it = in_flight_[i];
        try {
            it.ok = HX_se_file_manager::prepare_record(*it.record, &cipher_, it.prepared, it.size);
        } catch (...) {
            it.ok = false;  // out of memory on a worker: the record fails, and the build with it
        }
    }
}

void HX_se_record_batch::worker() {
    unsigned seen = 0;
    for (;;) {
        {
            std::unique_lock<vd::srw_lock> hold(lock_);
            wake_.wait(hold, [&] { return quit_ || generation_ != seen; });
            if (quit_) return;
            seen = generation_;
        }
        prepare_items();
        std::lock_guard<vd::srw_lock> hold(lock_);
        // busy_ counts workers, not records: one that found nothing left must still sign off, or
        // finish_flight would wait forever.
        if (--busy_ == 0) done_.notify_one();
    }
}

void HX_se_record_batch::hand_off() {
    // The previous flight must be finished and cleared by now. The workers are then idle, so the
    // swap and next_ need no lock; the new generation_ releases them afterwards.
    in_flight_.swap(items_);
    next_ = 0;
    // A single record is not worth waking threads for. busy_ stays 0 here, so finish_flight does
    // not wait.
    if (workers_.empty() || in_flight_.size() == 1) {
        prepare_items();
        return;
    }
    {
        std::lock_guard<vd::srw_lock> hold(lock_);
        busy_ = static_cast<unsigned>(workers_.size());
        ++generation_;
    }
    wake_.notify_all();
}

bool HX_se_record_batch::finish_flight() {
    if (in_flight_.empty()) return true;
    {
        HX_se_timed timed(timing_, HX_se_build_timing::waiting);
        std::unique_lock<vd::srw_lock> hold(lock_);
        done_.wait(hold, [&] { return busy_ == 0; });
    }
    HX_se_timed timed(timing_, HX_se_build_timing::writing);
    bool ok = true;
    for (item& it : in_flight_) {
        // After the first failure nothing more is appended, so no later record follows a gap.
        ok = ok && it.ok && manager_.append_prepared(it.prepared.get(), it.size);
        if (ok) written_ += it.file_bytes;
    }
    in_flight_.clear();
    if (!ok) VD_trace::message(L"HX_se_record_batch::flush", L"Failed to append a record\n");
    return ok;
}

bool HX_se_record_batch::flush() {
    if (!finish_flight()) return false;
    if (items_.empty()) return true;
    hand_off();
    return finish_flight();
}

bool HX_se_record_batch::add(std::unique_ptr<HX_se_data> record, uint32_t bytes) {
    items_.push_back(item{std::move(record), bytes, nullptr, 0, false});
    if (items_.size() < capacity_) return true;
    if (!finish_flight()) return false;
    hand_off();
    return true;
}

uint64_t HX_se_record_batch::take_written() {
    // Counts the bytes passed to add for records appended since the last call, not their prepared
    // size.
    const uint64_t w = written_;
    written_ = 0;
    return w;
}
