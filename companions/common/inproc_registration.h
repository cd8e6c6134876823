#pragma once
// The registry entries of a companion's in-process COM class under HKLM\SOFTWARE\Classes\CLSID: the
// class's name, the module's path as InprocServer32 and threading model Both.
#include "vd_win.h"

namespace inproc_registration {

// Writes the entries for the module; on failure removes what was written.
HRESULT install(HMODULE module, REFCLSID clsid, const wchar_t* name) noexcept;
HRESULT uninstall(REFCLSID clsid) noexcept;

}  // namespace inproc_registration
