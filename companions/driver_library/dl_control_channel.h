#pragma once
// One open handle of a protected volume's control file ("X:\.qorlex-control"). Requests are lines; each
// gets one reply line from the same handle. A keyed creation started through a channel lasts until the
// channel ends it or closes.
#include "vd_handle.h"

#include <memory>
#include <string>

class DL_reply {
public:
    bool ok = false;
    std::string data;  // after "ok " (or empty)
    std::string error; // the error word after "error "

    // The reply as a status: 0 for ok, else the HRESULT its error word stands for.
    HRESULT status() const;
};

class DL_control_channel {
public:
    // Null when the drive holds no protected volume.
    static std::unique_ptr<DL_control_channel> open(wchar_t drive);

    // Sends one request (without its LF) and reads its reply. A volume that does not answer gives a reply
    // that is not ok, with the error word "no-answer". The request text is wiped once sent.
    DL_reply ask(std::string request);

private:
    explicit DL_control_channel(vd::unique_file file) : file_(std::move(file)) {}
    vd::unique_file file_;
};
