#pragma once
// Threads that probe the entries of one folder listing at once. A probe is an open, a size query and a
// question to the tag service, and under every file system the opens cost far more than the rest: a
// few of them in flight at a time take the scan's wait for them off the build's critical path. Each
// thread talks to the tag service through its own connection, made in its own apartment.
#include "hx_se_build_timing.h"
#include "hx_se_file_scan.h"

#include "vd_lock.h"

#include <atomic>
#include <exception>
#include <memory>
#include <vector>

class HX_se_probe_pool {
public:
    explicit HX_se_probe_pool(HX_se_build_timing* timing);
    ~HX_se_probe_pool();
    HX_se_probe_pool(const HX_se_probe_pool&) = delete;
    HX_se_probe_pool& operator=(const HX_se_probe_pool&) = delete;

    // Probes every entry and returns when all are probed; false (nothing probed) when no thread runs.
    // A probe that failed with an exception on a worker is rethrown here.
    bool probe(std::vector<HX_se_file_scan::file_info>& entries);

private:
    void worker();

    HX_se_build_timing* timing_;
    std::vector<HX_se_file_scan::file_info>* entries_ = nullptr;
    std::atomic<size_t> next_{0};
    vd::srw_lock lock_;
    vd::condition wake_, done_;
    unsigned generation_ = 0;  // a new value starts a round of the workers
    unsigned busy_ = 0;        // workers still in the current round
    bool quit_ = false;
    std::exception_ptr failure_;
    std::vector<std::unique_ptr<vd::worker_thread>> workers_;
};
