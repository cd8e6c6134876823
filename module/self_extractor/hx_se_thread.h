#pragma once
// The worker threads of the self-extractor build: a runnable, and a thread that runs it once and
// signals its own done event when the runnable returns.
#include "vd_handle.h"
#include "vd_sync.h"
#include "vd_win.h"

class HX_se_runnable {
public:
    virtual ~HX_se_runnable() = default;
    virtual void run() = 0;
};

class HX_se_thread {
public:
    virtual ~HX_se_thread() = default;
    virtual bool start() = 0;
    // True when the work ended within the time-out (or was never started).
    virtual bool wait(DWORD timeout_ms) = 0;
    virtual void join() = 0;
};

class HX_se_thread_imp : public HX_se_thread {
public:
    explicit HX_se_thread_imp(HX_se_runnable& runnable);
    // Joins a started thread first: the runnable must not be destroyed while the thread uses it.
    ~HX_se_thread_imp() override;
    HX_se_thread_imp(const HX_se_thread_imp&) = delete;
    HX_se_thread_imp& operator=(const HX_se_thread_imp&) = delete;

    bool start() override;
    bool wait(DWORD timeout_ms) override;
    void join() override;

private:
    static unsigned __stdcall procedure(void* self);

    HX_se_runnable& runnable_;
    vd::unique_handle thread_;
    unsigned thread_id_ = 0;
    VD_event done_;
};
