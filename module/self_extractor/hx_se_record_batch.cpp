#include "hx_se_record_batch.h"

#include "vd_trace.h"

HX_se_record_batch::HX_se_record_batch(HX_se_file_manager& manager, const HX_se_cipher& cipher)
    : manager_(manager), cipher_(cipher) {
    SYSTEM_INFO si{};
    GetSystemInfo(&si);
    workers_ = si.dwNumberOfProcessors ? si.dwNumberOfProcessors : 1;
    if (workers_ > 16) workers_ = 16;
    capacity_ = 2 * static_cast<size_t>(workers_);
    items_.reserve(capacity_);
    // Without a thread pool the records are prepared on the calling thread.
    work_ = CreateThreadpoolWork(&HX_se_record_batch::work, this, nullptr);
}

HX_se_record_batch::~HX_se_record_batch() {
    if (work_) {
        WaitForThreadpoolWorkCallbacks(work_, FALSE);
        CloseThreadpoolWork(work_);
    }
}

void CALLBACK HX_se_record_batch::work(PTP_CALLBACK_INSTANCE, void* self, PTP_WORK) {
    auto* batch = static_cast<HX_se_record_batch*>(self);
    for (size_t i; (i = batch->next_++) < batch->items_.size();) {
        item& it = batch->items_[i];
        try {
            it.ok = HX_se_file_manager::prepare_record(*it.record, &batch->cipher_, it.prepared, it.size);
        } catch (...) {
            it.ok = false;  // out of memory on a pool thread: the record fails, the build with it
        }
    }
}

void HX_se_record_batch::prepare_pending() {
    next_ = 0;
    if (!work_ || items_.size() == 1) {
        work(nullptr, this, nullptr);
        return;
    }
    const size_t n = items_.size() < workers_ ? items_.size() : workers_;
    for (size_t i = 0; i < n; ++i) SubmitThreadpoolWork(work_);
    WaitForThreadpoolWorkCallbacks(work_, FALSE);
}

bool HX_se_record_batch::flush() {
    if (items_.empty()) return true;
    prepare_pending();
    bool ok = true;
    for (item& it : items_) {
        ok = ok && it.ok && manager_.append_prepared(it.prepared.get(), it.size);
        if (ok) written_ += it.file_bytes;
    }
    items_.clear();
    if (!ok) VD_trace::message(L"HX_se_record_batch::flush", L"Failed to append a record\n");
    return ok;
}

bool HX_se_record_batch::add(std::unique_ptr<HX_se_data> record, uint32_t bytes) {
    items_.push_back(item{std::move(record), bytes, nullptr, 0, false});
    return items_.size() < capacity_ || flush();
}

uint64_t HX_se_record_batch::take_written() {
    const uint64_t w = written_;
    written_ = 0;
    return w;
}
