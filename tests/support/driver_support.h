#pragma once
// The driver library created through COM, for the suites that set files up through it (they link the
// module subsystem that declares its interface).
#include "hx_driver_library.h"
#include "test_support.h"

namespace testing_support {

inline vd::com_ptr<HX_driver_library_i> driver_library() {
    vd::com_ptr<HX_driver_library_i> p;
    EXPECT_HR(CoCreateInstance(CLSID_HX_driver_library, nullptr, CLSCTX_INPROC_SERVER, IID_HX_driver_library_i,
                               p.put_void()),
              S_OK);
    return p;
}

}  // namespace testing_support
