#pragma once
// Runs a call so that nothing it raises leaves it: C++ exceptions are caught, and processor faults and
// other structured exceptions end the call through a structured exception frame. The answer is 0 when
// the call returned, else the code of the exception that ended it.
#include "vd_win.h"

#include <utility>

namespace hx_structured_guard {

// The code the C++ runtime raises for a C++ exception.
inline constexpr DWORD cxx_exception_code = 0x20474343;

// `call(context)` under the frame; 0, or the code of the structured exception that ended it.
DWORD run_raw(void (*call)(void*), void* context) noexcept;

template <typename F>
DWORD run(F&& body) noexcept {
    struct state {
        F* body;
        bool threw;
    } s{&body, false};
    const DWORD code = run_raw(
        [](void* p) {
            auto* st = static_cast<state*>(p);
            try {
                (*st->body)();
            } catch (...) {
                st->threw = true;
            }
        },
        &s);
    if (code) return code;
    return s.threw ? cxx_exception_code : 0;
}

}  // namespace hx_structured_guard
