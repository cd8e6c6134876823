#pragma once
// Who the calling process runs as, and the security that named kernel objects shared between processes
// are created with.
#include "vd_handle.h"
#include "vd_win.h"

// A heap copy of the user SID of the calling process's token, or null with the last error describing the
// cause. Release it with free_user_sid, or hold it in a vd::unique_sid.
PSID get_user_sid();
void free_user_sid(PSID sid);

namespace vd {

struct user_sid_traits {
    using value_type = PSID;
    static value_type invalid() noexcept { return nullptr; }
    static void close(value_type sid) noexcept { ::free_user_sid(sid); }
};
using unique_sid = unique_resource<user_sid_traits>;

// The kinds of shared object whose access rights differ.
enum class shared_object_kind { mutex, event };

// What every user of the machine may do with a shared object: wait on it and signal it (release a mutex,
// set or reset an event). Nothing more, so no one but its owners can change its security or take it over.
DWORD shared_object_user_rights(shared_object_kind kind);

// SECURITY_ATTRIBUTES for creating a named object: handles that child processes do not inherit (nothing
// hands them down) and an explicit DACL that grants
// full control to the system, the administrators and the creating user, and to everyone else only the
// rights above. The descriptor names the user of the process's token, which does not change while the
// process runs, so each kind's descriptor is built once per process (the first time it is asked for) and
// freed when the module goes.
class shared_object_security {
public:
    explicit shared_object_security(shared_object_kind kind);
    shared_object_security(const shared_object_security&) = delete;
    shared_object_security& operator=(const shared_object_security&) = delete;

    // Null when the descriptor could not be built; the object is then created with the default security
    // of the caller's token, which still lets the creator's own processes share it.
    SECURITY_ATTRIBUTES* get() { return descriptor_ ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;  // the process's own, or owned_ when it could not be kept
    unique_hlocal owned_;
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace vd
