#pragma once
// Class and interface identifiers of the module, and the generated interface declarations.
#include "vd_win.h"
#include "qorlex_automation.h"
