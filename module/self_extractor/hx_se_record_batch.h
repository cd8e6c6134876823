#pragma once
// Records on their way into the archive: compressed and encrypted a batch at a time by a fixed set of
// worker threads, then appended in the order they were added. While the workers prepare one batch the
// caller fills the next, so reading never waits for compression. Memory is bounded by two batches and
// the number of workers, never by file sizes.
#include "hx_se_build_timing.h"
#include "hx_se_cipher.h"
#include "hx_se_data.h"
#include "hx_se_file_manager.h"
#include "vd_lock.h"
#include "vd_win.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class HX_se_record_batch {
public:
    // `timing` (may be null) receives the time spent preparing, writing and waiting for the workers.
    HX_se_record_batch(HX_se_file_manager& manager, const HX_se_cipher& cipher, HX_se_build_timing* timing = nullptr);
    ~HX_se_record_batch();
    HX_se_record_batch(const HX_se_record_batch&) = delete;
    HX_se_record_batch& operator=(const HX_se_record_batch&) = delete;

    // Takes a record carrying `bytes` bytes of file data; a full batch is written at once. False when
    // writing failed (the archive is then unusable).
    bool add(std::unique_ptr<HX_se_data> record, uint32_t bytes);
    // Writes what is pending.
    bool flush();
    // File data written since the last call.
    uint64_t take_written();

private:
    struct item {
        std::unique_ptr<HX_se_data> record;
        uint32_t file_bytes = 0;
        std::unique_ptr<uint8_t[]> prepared;
        uint32_t size = 0;
        bool ok = false;
    };
    void prepare_items();  // takes in-flight items until none is left (on any thread)
    void worker();
    void hand_off();       // the filled batch becomes the one in flight
    bool finish_flight();  // waits for the batch in flight and writes it

    HX_se_file_manager& manager_;
    const HX_se_cipher& cipher_;
    HX_se_build_timing* timing_;
    size_t capacity_;
    std::vector<item> items_;      // being filled by the caller
    std::vector<item> in_flight_;  // being prepared by the workers
    std::atomic<size_t> next_{0};
    uint64_t written_ = 0;

    vd::srw_lock lock_;
    vd::condition wake_, done_;
    unsigned generation_ = 0;  // a new value starts a round of the workers
    unsigned busy_ = 0;        // workers still in the current round
    bool quit_ = false;
    std::vector<std::unique_ptr<vd::worker_thread>> workers_;
};
