#pragma once
// Makes the pages of a fresh buffer resident on a helper thread, a little ahead of a writer that fills
// the buffer from front to back. A fresh page costs its first writer a fault and the system's clearing
// of it; on a large body that is seconds of the compressing thread's time, which the helper takes on
// while the compression runs. The helper only ever writes zeros beyond the region the writer has
// claimed, and never beyond `window` bytes ahead of it, so the buffer's untouched room stays untouched
// and a writer that is slower than the helper does not make the whole buffer resident.
#include "vd_lock.h"

#include <cstddef>
#include <memory>
#include <vector>

class HX_page_warmer {
public:
    // Starts the helper over `length` bytes at `base`; without a thread, claims simply return.
    HX_page_warmer(unsigned char* base, size_t length, size_t window);
    // Stops and joins the helper.
    ~HX_page_warmer();
    HX_page_warmer(const HX_page_warmer&) = delete;
    HX_page_warmer& operator=(const HX_page_warmer&) = delete;

    // The writer may write below `end` from now on; the helper is past any page there on return.
    void claim(size_t end);

private:
    void run();

    unsigned char* const base_;
    const size_t length_;
    const size_t window_;
    size_t page_ = 4096;
    vd::srw_lock lock_;
    vd::condition changed_;
    size_t claimed_ = 0;  // guarded by lock_
    bool stop_ = false;   // guarded by lock_
    std::vector<std::unique_ptr<vd::worker_thread>> helper_;
};
