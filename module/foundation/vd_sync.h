#pragma once
// Named kernel objects shared across processes (and users): mutexes and events. A name is put into the
// "Global\" or the "Local\" namespace; a null name makes an unnamed object that nothing else can open.
// Objects are created with the shared-object security of vd_security.h (handles not inherited) and opened
// asking only for the rights that sharing needs (wait, and release or signal).
//
// Two forms ask for ownership. The plain form (name, global, initial owner) waits for a mutex that
// another holder has without a time limit, so the object always starts owned when asked: it is for
// objects only this program's own threads hold. Any process of the machine may hold a named object, so
// the module asks for those with the bounded form, which states its bound: it waits at most that long,
// and the caller decides what the call does when the time runs out.
#include "vd_handle.h"
#include "vd_string.h"
#include "vd_win.h"

// A mutex "Local\name" or "Global\name"; with initial_owner, owned on return (an existing one is waited
// for without a time limit). Returns null on failure.
HANDLE create_named_mutex(const wchar_t* name, bool global, bool initial_owner);
// The bounded form: asks for ownership and waits for another holder at most owner_wait_ms; *owned (when
// given) tells whether the caller owns it on return. Returns null on failure. The handle is there also
// when the time ran out: the mutex exists, it is just not owned.
HANDLE create_named_mutex_within(const wchar_t* name, bool global, DWORD owner_wait_ms, bool* owned);

class VD_mutex : public VD_types {
public:
    // The bound of the bounded form, stated by every caller that uses it.
    struct owner_wait {
        DWORD ms;
    };

    // As create_named_mutex: asked ownership is waited for without a time limit.
    VD_mutex(const wchar_t* name, bool global, bool initial_owner);
    // As create_named_mutex_within: asks for ownership, waits at most `bound`; started_owned() tells.
    VD_mutex(const wchar_t* name, bool global, owner_wait bound);
    virtual ~VD_mutex();
    VD_mutex(const VD_mutex&) = delete;
    VD_mutex& operator=(const VD_mutex&) = delete;

    // Waits for the mutex or, when given, the extra handle, whichever comes first. True only when the
    // mutex was obtained; *timed_out (when given) tells whether the time ran out.
    virtual bool wait_or(HANDLE extra, DWORD timeout_ms, bool* timed_out = nullptr);
    virtual bool wait(DWORD timeout_ms, bool* timed_out = nullptr);
    virtual bool release();
    virtual HANDLE get_handle() const;
    // The name with its namespace prefix; null for an unnamed mutex.
    virtual const wchar_t* get_name() const;
    // Whether the constructor obtained the ownership it was asked for.
    bool started_owned() const { return started_owned_; }

private:
    vd::unique_handle handle_;
    VD_string name_;
    bool started_owned_ = false;
};

class VD_event : public VD_types {
public:
    VD_event(const wchar_t* name, bool global, bool manual_reset);
    virtual ~VD_event();
    VD_event(const VD_event&) = delete;
    VD_event& operator=(const VD_event&) = delete;

    virtual bool set();
    virtual bool reset();
    // True when the event is signalled within the time-out.
    virtual bool wait(DWORD timeout_ms);
    virtual HANDLE get_handle() const;
    virtual const wchar_t* get_name() const;

private:
    vd::unique_handle handle_;
    VD_string name_;
};
