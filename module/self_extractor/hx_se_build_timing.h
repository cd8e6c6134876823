#pragma once
// Where a build's time goes, for the benchmark and for whoever wonders why a build is slow: the scan,
// the tag service's answers, the archive key (salt, verifier, cipher), copying the stub, then the
// encryptor's wall time (archiving) and within it reading the files, compressing and encrypting records,
// writing them, and the reading thread's waits for the workers and for the files opened ahead of it. Every figure is a sum of what the threads that do that
// work spent on it (so compression summed over its workers may exceed the wall time of the build).
#include "vd_win.h"

#include <atomic>
#include <cstdint>

class HX_se_build_timing {
public:
    enum phase { scan, tag_queries, key, stub, reading, compression, writing, waiting, opening, archiving, phase_count };

    void add(phase p, int64_t ticks) { ticks_[p] += ticks; }
    double seconds(phase p) const {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return double(ticks_[p].load()) / double(f.QuadPart);
    }
    // The threads that compress and encrypt (besides the reading thread, which helps with single records).
    unsigned workers = 0;

    static int64_t now() {
        LARGE_INTEGER c;
        QueryPerformanceCounter(&c);
        return c.QuadPart;
    }

private:
    std::atomic<int64_t> ticks_[phase_count] = {};
};

// Adds the time of one scope to a phase (nothing when there is no timing to add to).
class HX_se_timed {
public:
    HX_se_timed(HX_se_build_timing* timing, HX_se_build_timing::phase p)
        : timing_(timing), phase_(p), start_(timing ? HX_se_build_timing::now() : 0) {}
    ~HX_se_timed() {
        if (timing_) timing_->add(phase_, HX_se_build_timing::now() - start_);
    }
    HX_se_timed(const HX_se_timed&) = delete;
    HX_se_timed& operator=(const HX_se_timed&) = delete;

private:
    HX_se_build_timing* timing_;
    HX_se_build_timing::phase phase_;
    int64_t start_;
};
