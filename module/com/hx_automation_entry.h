#pragma once
// The module's registration: one COM-class entry for each of its two classes.
#include "vd_reg_entry.h"

class HX_automation_entry : public VD_reg_entries {
public:
    HX_automation_entry();
    // The in-process server path: the running module's folder joined with the fixed file name.
    static VD_string server_path();
};
