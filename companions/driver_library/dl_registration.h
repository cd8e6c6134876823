#pragma once
// The registry entries of the driver library's class under HKLM\SOFTWARE\Classes\CLSID.
#include "vd_win.h"

namespace dl_registration {

HRESULT install(HMODULE module) noexcept;
HRESULT uninstall() noexcept;

}  // namespace dl_registration
