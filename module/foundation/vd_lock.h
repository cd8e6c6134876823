#pragma once
// Locks, a condition and worker threads of the system, for code inside DLLs. The C++ library's
// std::mutex, std::condition_variable and std::thread stand here on the threading library linked into
// each binary, which makes a record for a mutex on its first use that nothing frees (its destructor is
// trivial) and keeps per-thread state that an unloaded DLL never gets back. These hold no resource that
// outlives them: an SRW lock and a condition variable need none at all.
#include "vd_win.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vd {

// A non-recursive lock (BasicLockable, for std::lock_guard and std::unique_lock).
class srw_lock {
public:
    srw_lock() = default;
    srw_lock(const srw_lock&) = delete;
    srw_lock& operator=(const srw_lock&) = delete;
    void lock() noexcept { AcquireSRWLockExclusive(&srw_); }
    bool try_lock() noexcept { return TryAcquireSRWLockExclusive(&srw_) != 0; }
    void unlock() noexcept { ReleaseSRWLockExclusive(&srw_); }
    SRWLOCK* native() noexcept { return &srw_; }

private:
    SRWLOCK srw_ = SRWLOCK_INIT;
};

// A lock the owning thread may take again (a critical section, deleted with the object).
class recursive_lock {
public:
    recursive_lock() noexcept { InitializeCriticalSection(&section_); }
    ~recursive_lock() { DeleteCriticalSection(&section_); }
    recursive_lock(const recursive_lock&) = delete;
    recursive_lock& operator=(const recursive_lock&) = delete;
    void lock() noexcept { EnterCriticalSection(&section_); }
    bool try_lock() noexcept { return TryEnterCriticalSection(&section_) != 0; }
    void unlock() noexcept { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

// Waiting for a change made under an srw_lock by another thread of this process.
class condition {
public:
    condition() = default;
    condition(const condition&) = delete;
    condition& operator=(const condition&) = delete;
    void wait(std::unique_lock<srw_lock>& hold) noexcept {
        SleepConditionVariableSRW(&variable_, hold.mutex()->native(), INFINITE, 0);
    }
    template <typename Predicate>
    void wait(std::unique_lock<srw_lock>& hold, Predicate done) {
        while (!done()) wait(hold);
    }
    void notify_one() noexcept { WakeConditionVariable(&variable_); }
    void notify_all() noexcept { WakeAllConditionVariable(&variable_); }

private:
    CONDITION_VARIABLE variable_ = CONDITION_VARIABLE_INIT;
};

// A thread running one function; joined (waited for) by join() or the destructor.
class worker_thread {
public:
    // started() is false when the system could not start the thread; the function then never runs.
    explicit worker_thread(std::function<void()> body);
    ~worker_thread();
    worker_thread(const worker_thread&) = delete;
    worker_thread& operator=(const worker_thread&) = delete;
    bool started() const noexcept { return handle_ != nullptr; }
    void join() noexcept;

private:
    static DWORD WINAPI run(void* self) noexcept;
    std::function<void()> body_;
    HANDLE handle_ = nullptr;
};

// The processors of the machine, at least 1 and at most `limit`.
unsigned processor_count(unsigned limit) noexcept;

// Up to `count` threads, each running `body`; a thread the system cannot start is simply not there (the
// list is shorter, possibly empty).
std::vector<std::unique_ptr<worker_thread>> start_workers(unsigned count, const std::function<void()>& body);

}  // namespace vd
