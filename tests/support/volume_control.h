#pragma once
// The protected volume's control file, for what the driver library does not offer a test: key material,
// announcements, queries and forgetting keys, one request line and one reply line at a time.
#include "test_support.h"

#include <string>

namespace testing_support {

class volume_control {
public:
    // The control file of the volume at `drive` ("Q:").
    explicit volume_control(const std::wstring& drive = volume_drive());
    bool valid() const { return file_.valid(); }
    // The reply to one request, without its line end; "write failed" or "read failed" when there is none.
    std::string ask(const std::string& request);
    // "Q:\a b\c" as the control file names it: "/a%20b/c".
    static std::string volume_path(const std::wstring& path);

private:
    vd::unique_file file_;
};

}  // namespace testing_support
