#include "vd_sync.h"

#include "vd_security.h"

namespace {

// "Global\name" or "Local\name"; null stays null.
VD_string prefixed_name(const wchar_t* name, bool global) {
    // Keeps a null name distinct from a bare "Global\"; the cast selects the wide-text
    // constructor.
    if (!name) return VD_string(static_cast<const wchar_t*>(nullptr));
    VD_string full(global ? L"Global\\" : L"Local\\");
    full.append(name);
    return full;
}

// Creates the mutex, or opens the existing one with just the sharing rights. Ownership asked of an
// existing mutex is waited for at most owner_wait_ms, INFINITE for the plain form (an abandoned mutex is
// owned all the same).
HANDLE open_mutex(const VD_string& name, bool initial_owner, DWORD owner_wait_ms, bool& owned) {
    owned = false;
    vd::shared_object_security security(vd::shared_object_kind::mutex);
    HANDLE h = CreateMutexExW(security.get(), name.get_string(), initial_owner ? CREATE_MUTEX_INITIAL_OWNER : 0,
                              vd::shared_object_user_rights(vd::shared_object_kind::mutex));
    if (!h || !initial_owner) return h;
    // Windows ignores the initial-owner flag for an existing mutex, so this code must be read
    // before another call replaces it.
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        owned = true;
        return h;
    }
    vd::last_error_keeper keep;  // the caller may want to know that the mutex existed
    const DWORD rc = WaitForSingleObject(h, owner_wait_ms);
    owned = rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED;
    return h;
}

}  // namespace

HANDLE create_named_mutex(const wchar_t* name, bool global, bool initial_owner) {
    bool got = false;
    return open_mutex(prefixed_name(name, global), initial_owner, INFINITE, got);
}

HANDLE create_named_mutex_within(const wchar_t* name, bool global, DWORD owner_wait_ms, bool* owned) {
    bool got = false;
    HANDLE h = open_mutex(prefixed_name(name, global), true, owner_wait_ms, got);
    if (owned) *owned = got;
    return h;
}

VD_mutex::VD_mutex(const wchar_t* name, bool global, bool initial_owner) : name_(prefixed_name(name, global)) {
    handle_.reset(open_mutex(name_, initial_owner, INFINITE, started_owned_));
}

VD_mutex::VD_mutex(const wchar_t* name, bool global, owner_wait bound) : name_(prefixed_name(name, global)) {
    handle_.reset(open_mutex(name_, true, bound.ms, started_owned_));
}

VD_mutex::~VD_mutex() = default;

bool VD_mutex::wait_or(HANDLE extra, DWORD timeout_ms, bool* timed_out) {
    if (timed_out) *timed_out = false;
    if (!handle_) return false;
    const HANDLE handles[2] = {handle_.get(), extra};
    // The mutex is at index 0, so it wins when both are signalled. The extra handle alone gives
    // WAIT_OBJECT_0 + 1, which returns false with no time-out reported, as a failed wait does.
    const DWORD rc = WaitForMultipleObjects(extra ? 2 : 1, handles, FALSE, timeout_ms);
    if (rc == WAIT_TIMEOUT && timed_out) *timed_out = true;
    // An abandoned mutex is owned all the same.
    return rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED_0;
}

bool VD_mutex::wait(DWORD timeout_ms, bool* timed_out) { return wait_or(nullptr, timeout_ms, timed_out); }

// Succeeds only on the thread that owns the mutex; each call undoes one successful wait.
bool VD_mutex::release() { return handle_ && ReleaseMutex(handle_.get()); }

HANDLE VD_mutex::get_handle() const { return handle_.get(); }

const wchar_t* VD_mutex::get_name() const { return name_.get_string(); }

VD_event::VD_event(const wchar_t* name, bool global, bool manual_reset) : name_(prefixed_name(name, global)) {
    vd::shared_object_security security(vd::shared_object_kind::event);
    // A new event starts unsignalled; an existing one keeps its own reset mode, whatever
    // manual_reset says.
    handle_.reset(CreateEventExW(security.get(), name_.get_string(), manual_reset ? CREATE_EVENT_MANUAL_RESET : 0,
                                 vd::shared_object_user_rights(vd::shared_object_kind::event)));
}

VD_event::~VD_event() = default;

bool VD_event::set() { return handle_ && SetEvent(handle_.get()); }

bool VD_event::reset() { return handle_ && ResetEvent(handle_.get()); }

// On an auto-reset event, a true result also consumes the signal.
bool VD_event::wait(DWORD timeout_ms) { return handle_ && WaitForSingleObject(handle_.get(), timeout_ms) == WAIT_OBJECT_0; }

HANDLE VD_event::get_handle() const { return handle_.get(); }

const wchar_t* VD_event::get_name() const { return name_.get_string(); }
