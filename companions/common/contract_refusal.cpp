#include "contract_refusal.h"

#include "vd_trace.h"

#include <cwchar>

namespace contract_refusal {

namespace {

void to_standard_error(const wchar_t* text) noexcept {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (!error || error == INVALID_HANDLE_VALUE) return;
    char narrow[512];
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
    if (length <= 1) return;
    DWORD written = 0;
    WriteFile(error, narrow, static_cast<DWORD>(length - 1), &written, nullptr);
}

}  // namespace

void refuse(const wchar_t* who, const wchar_t* text) noexcept {
    VD_trace::message(who, L"%s", text);
    OutputDebugStringW(text);
    to_standard_error(text);
    EXCEPTION_RECORD record{};
    record.ExceptionCode = static_cast<DWORD>(exit_code);
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    RaiseFailFastException(&record, nullptr, 0);
    // Not reached: the fail-fast exception ends the process without unwinding or handlers.
    TerminateProcess(GetCurrentProcess(), exit_code);
    for (;;) Sleep(INFINITE);
}

void refuse_position(const wchar_t* who, unsigned position, const wchar_t* interface_name) noexcept {
    wchar_t text[200];
    _snwprintf(text, sizeof text / sizeof text[0], L"position %u is not part of %s\n", position, interface_name);
    text[sizeof text / sizeof text[0] - 1] = 0;
    refuse(who, text);
}

}  // namespace contract_refusal
