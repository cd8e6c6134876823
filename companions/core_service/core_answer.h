#pragma once
// What the core service answers: one scrambled request in, one reply (or a status, or a failure) out.
#include "vd_win.h"

enum class core_class { user, service };

// The body of execute for both classes (see README.md for the replies and the failures).
HRESULT core_answer(core_class cls, BSTR request, BSTR* result, LONG* status) noexcept;

// execute reached through IDispatch (DISPID 1, name "execute").
namespace core_dispatch {
HRESULT ids_of_names(LPOLESTR* names, UINT count, DISPID* ids) noexcept;
HRESULT invoke(core_class cls, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, UINT* arg_error) noexcept;
}  // namespace core_dispatch
