#include "hx_se_thread.h"

#include "vd_trace.h"

#include <process.h>

HX_se_thread_imp::HX_se_thread_imp(HX_se_runnable& runnable)
    : runnable_(runnable), done_(nullptr, false, false) {}

HX_se_thread_imp::~HX_se_thread_imp() { join(); }

unsigned __stdcall HX_se_thread_imp::procedure(void* self) {
    auto* t = static_cast<HX_se_thread_imp*>(self);
    t->runnable_.run();
    t->done_.set();
    return 0;
}

bool HX_se_thread_imp::start() {
    VD_trace::enter(L"HX_se_thread_imp::start");
    if (thread_) return false;
    // The handle is not inheritable: no child process of the caller gets a hold on the worker.
    const uintptr_t h = _beginthreadex(nullptr, 0, &procedure, this, 0, &thread_id_);
    if (!h) {
        VD_trace::last_error(L"HX_se_thread_imp::start");
        return false;
    }
    thread_.reset(reinterpret_cast<HANDLE>(h));
    return true;
}

bool HX_se_thread_imp::wait(DWORD timeout_ms) {
    if (!thread_) return true;
    const HANDLE handles[2] = {thread_.get(), done_.get_handle()};
    const DWORD r = WaitForMultipleObjects(2, handles, FALSE, timeout_ms);
    return r == WAIT_OBJECT_0 || r == WAIT_OBJECT_0 + 1;
}

void HX_se_thread_imp::join() {
    // The thread handle itself: the done event is auto-reset, so only the first waiter would see it.
    if (thread_) WaitForSingleObject(thread_.get(), INFINITE);
}
