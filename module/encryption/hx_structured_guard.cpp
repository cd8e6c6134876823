#include "hx_structured_guard.h"

// The compiler offers no structured exception blocks, so the frame is written out: hx_guarded_call
// calls its argument inside a scope that the system's C-specific handler covers. The filter accepts
// every exception and notes its code in a slot of hx_guarded_call's own stack frame (the handler passes
// that frame to the filter); the handler then unwinds to the target label, which answers the code from
// the slot. No state outside the frame: parallel calls do not mix, and nothing lives per thread.
namespace {
// Offset of the code slot above the frame's stack pointer, behind the callee's 32-byte home area.
constexpr unsigned long long k_code_slot = 40;
}

extern "C" {
LONG hx_guard_filter(EXCEPTION_POINTERS* exception, unsigned long long frame) {
    DWORD code = exception && exception->ExceptionRecord ? exception->ExceptionRecord->ExceptionCode : 1;
    if (code == 0) code = 1;
    *reinterpret_cast<DWORD*>(frame + k_code_slot) = code;
    return EXCEPTION_EXECUTE_HANDLER;
}
DWORD hx_guarded_call(void (*call)(void*), void* context);
}

// The frame: 56 bytes keep the stack 16-byte aligned for the call; bytes 0..31 are the callee's home
// area, bytes 40..43 the code slot.
asm(R"(
    .text
    .globl hx_guarded_call
    .def hx_guarded_call; .scl 2; .type 32; .endef
    .seh_proc hx_guarded_call
hx_guarded_call:
    subq $56, %rsp
    .seh_stackalloc 56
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
    addq $56, %rsp
    ret
.Lhx_guard_target:
    movl 40(%rsp), %eax
    addq $56, %rsp
    ret
    .seh_endproc
)");

namespace hx_structured_guard {

DWORD run_raw(void (*call)(void*), void* context) noexcept {
    return hx_guarded_call(call, context);
}

}  // namespace hx_structured_guard
