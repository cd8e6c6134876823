#pragma once
// The diagnostic trace. Every operation keeps the caller's last-error value and never fails. Lines go to
// "TraceFile.vd" in the user's temporary folder while the registry switch is on.
#include "vd_win.h"

namespace VD_trace {

void enter(const wchar_t* name, int code = 0, const wchar_t* format = nullptr, ...);
void message(const wchar_t* name, const wchar_t* format, ...);
void error(const wchar_t* name, DWORD code);
void last_error(const wchar_t* name);
void interface_request(const wchar_t* name, int code, const IID* iid);
void add_ref(const wchar_t* name, const void* object, long count);
void release(const wchar_t* name, const void* object, long count);
void write(const wchar_t* text);

}  // namespace VD_trace
