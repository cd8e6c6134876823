#pragma once
// One open handle of a protected volume's control file ("X:\.qorlex-control"). Requests are lines; each
// gets one reply line from the same handle. A keyed creation started through a channel lasts until the
// channel ends it or closes. A channel may serve several driver objects and threads: each exchange of
// requests and replies holds the channel for itself.
#include "vd_handle.h"
#include "vd_lock.h"
#include "vd_secret.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DL_reply {
public:
    bool ok = false;
    vd::secret_narrow data;  // after "ok " (or empty): a transformed buffer's content
    std::string error; // the error word after "error "

    // The reply as a status: 0 for ok, else the HRESULT its error word stands for.
    HRESULT status() const;
};

// The name of a volume's control file, "X:\.qorlex-control", in a buffer of its own (asked on every
// query, so without an allocation).
class DL_control_file_name {
public:
    explicit DL_control_file_name(wchar_t drive) noexcept;
    const wchar_t* get() const noexcept { return text_; }

private:
    static constexpr wchar_t k_tail[] = L":\\.qorlex-control";
    wchar_t text_[1 + sizeof k_tail / sizeof(wchar_t)];
};

class DL_control_channel {
public:
    // Null when the drive holds no protected volume.
    static std::unique_ptr<DL_control_channel> open(wchar_t drive);

    // Sends one request (without its LF) and reads its reply. A volume that does not answer gives a reply
    // that is not ok, with the error word "no-answer". Requests may carry key material: they are
    // zeroing texts.
    DL_reply ask(vd::secret_narrow request);
    // Sends several requests in one write and reads their replies, in order: one exchange with the volume
    // instead of one per request.
    std::vector<DL_reply> ask_all(std::vector<vd::secret_narrow> requests);
    // A request found no volume behind the handle (the volume went away or was mounted anew).
    bool broken() const { return broken_; }

private:
    explicit DL_control_channel(vd::unique_file file) : file_(std::move(file)) {}
    vd::unique_file file_;
    vd::srw_lock exchange_;
    std::atomic<bool> broken_{false};
};
