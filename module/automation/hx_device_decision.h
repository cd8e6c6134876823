#pragma once
// Whether the encryption policy of the current user requires a removable device to be encrypted,
// decided from the core service's policies and its list of exempted devices.
#include "vd_win.h"

namespace HX_device_decision {

// S_OK: the device is to be encrypted; S_FALSE: it is not; a failing HRESULT of the core service as it
// came; E_FAIL when the policy document cannot be read.
HRESULT is_device_protected(const wchar_t* device_id);

}  // namespace HX_device_decision
