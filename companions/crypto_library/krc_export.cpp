// The library's one export. KRC_FIPS_BUILD selects the FIPS build (qorccf64.dll).
#include "krc_engine.h"

#include "vd_win.h"

#ifndef KRC_FIPS_BUILD
#define KRC_FIPS_BUILD 0
#endif

extern "C" __declspec(dllexport) KRCi_factory* KRC_create_interface_factory() noexcept {
    return krc::create_factory(KRC_FIPS_BUILD != 0);
}
