#include "volume_control.h"

#include <cstdio>

namespace testing_support {

namespace {

// In the volume's root; the volume keeps the name out of every listing.
constexpr wchar_t k_control_name[] = L"\\.qorlex-control";

}  // namespace

volume_control::volume_control(const std::wstring& drive)
    : file_(CreateFileW((drive + k_control_name).c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)) {}

std::string volume_control::ask(const std::string& request) {
    const std::string line = request + "\n";
    DWORD n = 0;
    if (!WriteFile(file_.get(), line.data(), static_cast<DWORD>(line.size()), &n, nullptr)) return "write failed";
    char reply[4096];
    if (!ReadFile(file_.get(), reply, sizeof reply, &n, nullptr) || n == 0) return "read failed";
    return std::string(reply, n - (reply[n - 1] == '\n' ? 1 : 0));
}

std::string volume_control::volume_path(const std::wstring& path) {
    std::string out;
    for (unsigned char c : narrow(path.substr(2))) {
        char hex[4];
        if (c == '\\') {
            out.push_back('/');
        } else if (c <= 0x20 || c == '%' || c >= 0x7F) {
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace testing_support
