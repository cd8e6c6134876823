#pragma once
// Tags of files as the tag service keeps them, set and read through its own interface (not through the
// module's binding, whose calls the suites check): for the suites that give files tags and look at the
// tags the product carried over. tag_block (product_state.h) makes a block.
#include "product_state.h"
#include "qor_dlp_service.h"
#include "test_support.h"

#include <string>
#include <vector>

namespace testing_support {

inline vd::com_ptr<QOR_tag_service_i> tag_service() {
    vd::com_ptr<QOR_tag_service_i> p;
    EXPECT_HR(S_OK, CoCreateInstance(CLSID_QOR_tag_service, nullptr, CLSCTX_INPROC_SERVER, IID_QOR_tag_service_i,
                                     p.put_void()));
    return p;
}

// Replaces the file's tags with `block`; the test fails when the service refuses.
inline void set_tags(const std::wstring& path, const std::string& block) {
    vd::com_init com;
    auto service = tag_service();
    ASSERT_TRUE(service);
    vd::unique_bstr name(SysAllocString(path.c_str()));
    ASSERT_HR(S_OK, service->set_file_tags(name.get(), reinterpret_cast<const BYTE*>(block.data()),
                                           static_cast<DWORD>(block.size())));
}

// The file's tags ("" for none); the test fails when the service cannot answer.
inline std::string get_tags(const std::wstring& path) {
    vd::com_init com;
    auto service = tag_service();
    if (!service) return {};
    std::vector<BYTE> buffer(QOR_dlp_tag_capacity);
    DWORD size = 0;
    vd::unique_bstr name(SysAllocString(path.c_str()));
    const HRESULT hr = service->get_file_tags(name.get(), buffer.data(), &size);
    EXPECT_HR(S_OK, hr) << narrow(path);
    if (hr != S_OK) return {};
    return std::string(reinterpret_cast<const char*>(buffer.data()), size);
}

}  // namespace testing_support
