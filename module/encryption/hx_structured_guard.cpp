#include "hx_structured_guard.h"

// The compiler offers no structured exception blocks, so the frame is written out: hx_guarded_call
// calls its argument inside a scope that the system's C-specific handler covers. The filter accepts
// every exception and notes its code; the handler then unwinds to the target label, which answers
// that code. Filter and code live per thread, so parallel calls do not mix.
namespace {
thread_local DWORD t_exception_code = 0;
}

extern "C" {
LONG hx_guard_filter(EXCEPTION_POINTERS* exception, void*) {
    t_exception_code = exception && exception->ExceptionRecord ? exception->ExceptionRecord->ExceptionCode : 1;
    if (t_exception_code == 0) t_exception_code = 1;
    return EXCEPTION_EXECUTE_HANDLER;
}
DWORD hx_guard_code() {
    return t_exception_code;
}
DWORD hx_guarded_call(void (*call)(void*), void* context);
}

asm(R"(
    .text
    .globl hx_guarded_call
    .def hx_guarded_call; .scl 2; .type 32; .endef
    .seh_proc hx_guarded_call
hx_guarded_call:
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    .seh_handler __C_specific_handler, @except
    .seh_handlerdata
    .long 1
    .rva .Lhx_guard_begin, .Lhx_guard_end, hx_guard_filter, .Lhx_guard_target
    .text
    movq %rcx, %rax
    movq %rdx, %rcx
.Lhx_guard_begin:
    call *%rax
    nop
.Lhx_guard_end:
    xorl %eax, %eax
    addq $40, %rsp
    ret
.Lhx_guard_target:
    call hx_guard_code
    addq $40, %rsp
    ret
    .seh_endproc
)");

namespace hx_structured_guard {

DWORD run_raw(void (*call)(void*), void* context) noexcept {
    return hx_guarded_call(call, context);
}

}  // namespace hx_structured_guard
