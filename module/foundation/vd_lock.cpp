/*
 * Runs a function on a system thread and waits for it before the owning object goes away. The
 * thread reaches body_ through a pointer to its worker_thread, so that object must stay at one
 * address until join returns.
 */
#include "vd_lock.h"

namespace vd {

// body_ is filled before CreateThread, as the new thread may call it at once.
worker_thread::worker_thread(std::function<void()> body) : body_(std::move(body)) {
    handle_ = CreateThread(nullptr, 0, &worker_thread::run, this, 0, nullptr);
}

worker_thread::~worker_thread() { join(); }

void worker_thread::join() noexcept {
    // A second join, or one after a failed start, returns immediately.
    if (!handle_) return;
    WaitForSingleObject(handle_, INFINITE);  // a thread of this object, never another process's
    CloseHandle(handle_);
    handle_ = nullptr;
}

DWORD WINAPI worker_thread::run(void* self) noexcept {
    auto* thread = static_cast<worker_thread*>(self);
    try {
        thread->body_();
    } catch (...) {
        // Nothing leaves a thread procedure; the body reports its own failures.
    }
    return 0;
}

unsigned processor_count(unsigned limit) noexcept {
    SYSTEM_INFO si{};
    GetSystemInfo(&si);
    const unsigned n = si.dwNumberOfProcessors ? si.dwNumberOfProcessors : 1;
    return n < limit ? n : limit;
}

std::vector<std::unique_ptr<worker_thread>> start_workers(unsigned count, const std::function<void()>& body) {
    std::vector<std::unique_ptr<worker_thread>> workers;
    for (unsigned i = 0; i < count; ++i) {
        auto thread = std::make_unique<worker_thread>(body);
        if (!thread->started()) break;
        workers.push_back(std::move(thread));
    }
    return workers;
}

}  // namespace vd
