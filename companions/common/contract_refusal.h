#pragma once
// What a companion does with a call its contract does not list: it says so, loudly, and ends the
// process. On a customer's machine the product's own component sits where the companion does, and it
// gives an unlisted position, export or request whatever meaning it likes; a module that came to rely
// on one must fail every suite here at once, naming what it called, instead of passing against a
// stand-in that happens to answer.
#include "vd_win.h"

namespace contract_refusal {

// The exit code of a process ended by refuse().
constexpr DWORD exit_code = 0xC0000602;  // STATUS_FAIL_FAST_EXCEPTION

// Writes `text` (a whole line, such as "position 8 is not part of the driver library's interface") to
// the trace log and to the standard error and debug outputs, then ends the process with a fail-fast
// exception. `who` is the trace name of the refusing component.
[[noreturn]] void refuse(const wchar_t* who, const wchar_t* text) noexcept;

// refuse() with "position N is not part of <interface>\n".
[[noreturn]] void refuse_position(const wchar_t* who, unsigned position, const wchar_t* interface_name) noexcept;

}  // namespace contract_refusal
