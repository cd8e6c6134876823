#pragma once
// The module's own instance handle, stored when the loader attaches it. In a program that links the
// libraries directly it is the program itself.
#include "vd_win.h"

HINSTANCE get_module_instance();
void set_module_instance(HINSTANCE instance);
