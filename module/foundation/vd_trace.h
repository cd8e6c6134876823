#pragma once
// The diagnostic trace. Every operation keeps the caller's last-error value and never fails. Lines go to
// "TraceFile.vd" in the user's temporary folder while the registry switch "EnableUserModeTrace" (DWORD 1
// under "Software\Halvorn\Telvani\Logging" of any user hive) is on; it is read at most every 3000 ms.
// Text inside "<secret>...<" never reaches the file.
//
// Writers of all processes take a named mutex for each text. Any local process can hold it, so a text
// waits for it about a second and is then dropped; for the next three seconds the process's texts only
// try the mutex and are dropped while it is held. Tracing never blocks the call that traces, and a held
// mutex costs a caller about one second per three.
#include "vd_win.h"

namespace VD_trace {

// "P:pid,T:tid [module!]name[code]" or, with a format, "...name[code](expansion)".
void enter(const wchar_t* name, int code = 0, const wchar_t* format = nullptr, ...) noexcept;
// "P:pid,T:tid name: " followed by the expanded format (callers end it with "\n"); names without a
// colon get the module's name in front ("module!name").
void message(const wchar_t* name, const wchar_t* format, ...) noexcept;
// "name: [Special]Error: 0x%08x ==> system text".
void error(const wchar_t* name, DWORD code) noexcept;
void last_error(const wchar_t* name) noexcept;
void interface_request(const wchar_t* name, int code, const IID* iid) noexcept;
void add_ref(const wchar_t* name, const void* object, long count) noexcept;
void release(const wchar_t* name, const void* object, long count) noexcept;
// Appends one finished text to the trace file.
void write(const wchar_t* text) noexcept;

}  // namespace VD_trace
