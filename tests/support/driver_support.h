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

// The key id the driver reports for a file (position 14); GUID_NULL for "not encrypted". Any answer but
// S_OK with a record or S_FALSE without one fails the test.
inline GUID file_key(HX_driver_library_i* driver, const std::wstring& path) {
    HX_key_id_record* record = nullptr;
    const HRESULT status = driver->get_file_key(path.c_str(), &record);
    EXPECT_TRUE(status == S_OK || status == S_FALSE) << hr_text(status) << " " << narrow(path);
    EXPECT_EQ(status == S_OK, record != nullptr) << narrow(path);
    const GUID guid = record ? record->guid : GUID{};
    driver->free_key_record(record);
    return guid;
}

inline GUID file_key(const std::wstring& path) {
    auto driver = driver_library();
    return driver ? file_key(driver.get(), path) : GUID{};
}

}  // namespace testing_support
