#pragma once
// The encryptor thread of a build: walks the scan and appends every folder, every file in chunks of
// 64 KiB (read through one reused buffer; the first chunk by the helpers that open files ahead) and every file's DLP tags as encrypted records. The records
// are compressed and encrypted a batch at a time on the thread pool and written in their order.
#include "hx_se_cipher.h"
#include "hx_se_file_manager.h"
#include "hx_se_file_prefetch.h"
#include "hx_se_file_scan.h"
#include "hx_se_record_batch.h"
#include "hx_se_task.h"
#include "hx_se_thread.h"
#include "vd_lock.h"
#include "vd_sync.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class QOR_dlp;

class HX_se_encryptor : public HX_se_runnable, public HX_se_task {
public:
    static constexpr uint32_t chunk_size = 65536;

    // `timing` (may be null) receives where the encryptor's time goes; it must outlive the encryptor.
    HX_se_encryptor(std::unique_ptr<HX_se_scan_record> scan, std::unique_ptr<HX_se_file_manager> manager,
                    std::unique_ptr<HX_se_cipher> cipher, HX_se_build_timing* timing = nullptr);
    ~HX_se_encryptor() override;
    HX_se_encryptor(const HX_se_encryptor&) = delete;
    HX_se_encryptor& operator=(const HX_se_encryptor&) = delete;

    void run() override;
    virtual void set_total(uint64_t total);
    virtual void set_current_name(const VD_string& name);
    // False when the build failed; true when it ended or was cancelled.
    virtual bool run0();

    bool start() override;
    void cancel() override { cancelled_ = true; }
    int get_progress() override;
    void get_current_name(VD_string& name) override;
    bool is_finished() override { return done_.wait(0); }
    bool is_stopped() override { return cancelled_; }
    void wait() override;
    uint32_t get_single_file() override { return single_file_; }
    bool is_failed() override { return failed_; }

    HX_se_file_manager& get_manager() { return *manager_; }

private:
    bool archive_folder(const VD_string& name, uint32_t attributes, HX_se_record_batch& out);
    bool archive_file(const HX_se_file_scan::file_info& entry, const VD_string& name, uint32_t attributes,
                      uint8_t* buffer, HX_se_file_prefetch& files, QOR_dlp& dlp, HX_se_record_batch& out);
    bool append_tags(const HX_se_file_scan::file_info& entry, const VD_string& name, QOR_dlp& dlp,
                     HX_se_record_batch& out);
    // Hands a record to the batch and counts the file data written so far.
    bool append(std::unique_ptr<HX_se_data> record, uint32_t bytes, HX_se_record_batch& out);
    void add_done(uint64_t bytes);

    std::unique_ptr<HX_se_scan_record> scan_;
    std::unique_ptr<HX_se_file_manager> manager_;
    std::unique_ptr<HX_se_cipher> cipher_;
    uint64_t bytes_done_ = 0;
    uint64_t bytes_total_ = 1;
    std::unique_ptr<HX_se_thread> thread_;
    VD_event done_;
    // Set by the caller's thread, read before every chunk by the encryptor's.
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> failed_{false};
    VD_string current_name_;
    // Guards bytes done and the current name, which the caller's thread reads while this one writes
    // them. A process-local lock: it is taken for every entry and every written batch, and a kernel
    // mutex costs a round trip to the system each time.
    vd::srw_lock mutex_;
    uint32_t single_file_ = 0;
    HX_se_build_timing* timing_;
};
