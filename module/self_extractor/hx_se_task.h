#pragma once
// A self-extractor build as its caller sees it: started, watched, cancelled, waited for.
#include "vd_string.h"

#include <cstdint>

class HX_se_task {
public:
    virtual ~HX_se_task() = default;
    virtual bool start() = 0;
    virtual void cancel() = 0;
    // 0 to 100.
    virtual int get_progress() = 0;
    virtual void get_current_name(VD_string& name) = 0;
    virtual bool is_finished() = 0;
    // Cancelled or failed.
    virtual bool is_stopped() = 0;
    virtual void wait() = 0;
    virtual uint32_t get_single_file() = 0;
    virtual bool is_failed() = 0;
};
