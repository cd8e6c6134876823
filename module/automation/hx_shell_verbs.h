#pragma once
// The shell verbs of the user-guided actions, and the call that hands a data object to the product's
// shell extension as if the user had picked the verb from the files' context menu.
#include "vd_win.h"

namespace hx_shell_verbs {
inline constexpr wchar_t encrypt[] = L"QorlexEncrypt";
inline constexpr wchar_t encrypt_with_wipe[] = L"QorlexEncryptWithWipe";
inline constexpr wchar_t create_attachment[] = L"QorlexCreateAttachment";
inline constexpr wchar_t encrypt_to_exe[] = L"QorlexEncryptToExe";
}  // namespace hx_shell_verbs

// The shell extension's context-menu handler, created in process.
// {1D1C0452-D369-41A7-92D6-26688B3A73DA}
inline constexpr CLSID CLSID_hx_shell_extension = {
    0x1D1C0452, 0xD369, 0x41A7, {0x92, 0xD6, 0x26, 0x68, 0x8B, 0x3A, 0x73, 0xDA}};

// Initialises COM for the command, creates the handler, initialises it with `data` and invokes `verb`
// (sent as narrow text in the active code page). The outcome is judged by the caller from what exists on
// disk afterwards; every interface of the handler is released before this returns.
void hx_di_invoke_command(const wchar_t* verb, IDataObject* data) noexcept;
