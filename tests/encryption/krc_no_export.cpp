// A library in the crypto library's place that lacks the factory export.
#include "vd_win.h"

extern "C" __declspec(dllexport) int krc_something_else() noexcept { return 0; }
