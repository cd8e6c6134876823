#pragma once
// Named kernel objects shared across processes (and users): mutexes and events. A name is put into the
// "Global\" or the "Local\" namespace; a null name makes an unnamed object that nothing else can open.
// Objects are created with the shared-object security of vd_security.h (handles not inherited) and opened
// asking only for the rights that sharing needs (wait, and release or signal).
//
// Any process of the machine may hold a named object, so no wait on one is without a limit: asking for
// ownership of a mutex that someone else holds waits at most the time the caller gives, and the caller
// decides what the call does when that time runs out.
#include "vd_handle.h"
#include "vd_string.h"
#include "vd_win.h"

// A mutex "Local\name" or "Global\name". When ownership is asked and another holder has it, waits for
// it at most owner_wait_ms; *owned (when given) tells whether the caller owns it on return. Returns null
// on failure. The handle is there also when the time ran out: the mutex exists, it is just not owned.
HANDLE create_named_mutex(const wchar_t* name, bool global, bool initial_owner, DWORD owner_wait_ms = 0,
                          bool* owned = nullptr);

class VD_mutex : public VD_types {
public:
    // As create_named_mutex; started_owned() tells whether ownership was asked and obtained.
    VD_mutex(const wchar_t* name, bool global, bool initial_owner, DWORD owner_wait_ms = 0);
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
