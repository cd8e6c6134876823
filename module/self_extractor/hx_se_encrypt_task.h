#pragma once
// A whole self-extractor build: prepared on the caller's thread (scan totals and tags, salt, verifier,
// cipher), run on a task thread that writes the stub, lets the encryptor thread append the records and
// closes the archive with its info block.
#include "hx_se_encryptor.h"
#include "hx_se_info.h"
#include "hx_se_task.h"
#include "hx_se_thread.h"
#include "vd_path.h"
#include "vd_sync.h"

#include <atomic>
#include <memory>

// Registers the extractor stub that every build copies first.
void HX_se_initialize_encryption(const VD_path& stub_path);
VD_path HX_se_stub_path();

class HX_se_encrypt_task : public HX_se_task, public HX_se_runnable {
public:
    // A prepared build of source into target, or null when it cannot start.
    static std::unique_ptr<HX_se_encrypt_task> get_instance(const VD_path& source, const VD_path& target,
                                                            const wchar_t* password);
    ~HX_se_encrypt_task() override;
    HX_se_encrypt_task(const HX_se_encrypt_task&) = delete;
    HX_se_encrypt_task& operator=(const HX_se_encrypt_task&) = delete;

    // Writes the archive into `file`, created new at `path` by the caller after get_instance (see
    // HX_se_file_manager::adopt); without it the build opens its target by name when it starts writing.
    void set_output(const VD_path& path, vd::unique_file file) { manager_.adopt(path, std::move(file)); }

    bool start() override;
    void cancel() override;
    int get_progress() override { return encryptor_->get_progress(); }
    void get_current_name(VD_string& name) override { encryptor_->get_current_name(name); }
    bool is_finished() override { return finished_.wait(0); }
    bool is_stopped() override { return stopped_; }
    void wait() override;
    uint32_t get_single_file() override { return 0; }
    bool is_failed() override { return failed_; }

    void run() override;

    // Where the build's time went so far (complete once the task has finished).
    const HX_se_build_timing& timing() const { return *timing_; }

private:
    HX_se_encrypt_task(std::unique_ptr<HX_se_encryptor> encryptor, std::unique_ptr<HX_se_info> info,
                       std::unique_ptr<HX_se_build_timing> timing);

    std::unique_ptr<HX_se_build_timing> timing_;  // first in, last out: the encryptor adds to it
    std::unique_ptr<HX_se_encryptor> encryptor_;
    HX_se_file_manager& manager_;
    std::unique_ptr<HX_se_info> info_;
    std::unique_ptr<HX_se_thread> thread_;
    VD_event finished_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> failed_{false};
};
