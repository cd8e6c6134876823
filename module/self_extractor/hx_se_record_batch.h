#pragma once
// Records on their way into the archive: compressed and encrypted a batch at a time by a fixed set of
// worker threads, then appended in the order they were added. Memory is bounded by the batch and the
// number of workers, never by file sizes.
#include "hx_se_cipher.h"
#include "hx_se_data.h"
#include "hx_se_file_manager.h"
#include "vd_win.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class HX_se_record_batch {
public:
    HX_se_record_batch(HX_se_file_manager& manager, const HX_se_cipher& cipher);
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
    void prepare_items();  // takes items until none is left (on any thread)
    void worker();
    void prepare_pending();

    HX_se_file_manager& manager_;
    const HX_se_cipher& cipher_;
    size_t capacity_;
    std::vector<item> items_;
    std::atomic<size_t> next_{0};
    uint64_t written_ = 0;

    std::mutex lock_;
    std::condition_variable wake_, done_;
    unsigned generation_ = 0;  // a new value starts a round of the workers
    unsigned busy_ = 0;        // workers still in the current round
    bool quit_ = false;
    std::vector<std::thread> workers_;
};
