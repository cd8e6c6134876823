#pragma once
// What the companions' refusal tests share: a call to any slot of an interface, made the way a client
// that came to rely on an unlisted position would make it, and the exit code of a process that a
// companion ended for it.
#include "vd_win.h"

namespace testing_support {

// A process a companion ended with its fail-fast refusal (STATUS_FAIL_FAST_EXCEPTION).
constexpr DWORD refused_exit_code = 0xC0000602;

// Calls slot `position` of the interface at `object` with the object alone (the refusal reads nothing
// else) and answers what it returns, which a refusing companion never does.
inline HRESULT call_slot(void* object, unsigned position) {
    using method = HRESULT(STDMETHODCALLTYPE*)(void*);
    void** table = *static_cast<void***>(object);
    return reinterpret_cast<method>(table[position])(object);
}

}  // namespace testing_support
