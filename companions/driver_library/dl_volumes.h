#pragma once
// The protected volumes one driver object talks to. Requests that belong to no session go through one
// channel per drive that the whole process shares (opened once, opened again when its volume went away),
// so an object does not pay for opening the control file, greeting the volume and handing over its keys
// one by one. A keyed creation belongs to a session: it gets a channel of the object's own, which ends it
// when the object goes.
#include "dl_control_channel.h"

#include <functional>
#include <map>
#include <memory>

class DL_volumes {
public:
    using use_handler = std::function<void(DL_control_channel&)>;

    // `on_first_use` runs once for every channel this object uses, before its first request.
    explicit DL_volumes(use_handler on_first_use) : on_first_use_(std::move(on_first_use)) {}

    // The shared channel of a drive, the first-use handler run on it; null when the drive holds no
    // protected volume.
    DL_control_channel* channel(wchar_t drive);
    // The same channel for a caller that does the first-use work itself, in its own first exchange:
    // `first_use` says whether this is the object's first use of it, and the handler does not run.
    struct channel_use {
        DL_control_channel* channel = nullptr;
        bool first_use = false;
    };
    channel_use channel_unprepared(wchar_t drive);
    // A channel of this object alone, kept for the object's life; null as above.
    DL_control_channel* own_channel(wchar_t drive);
    // The channel of the first fixed drive that holds a protected volume, for requests that name no file.
    DL_control_channel* first_fixed_volume();

private:
    std::map<wchar_t, std::shared_ptr<DL_control_channel>> channels_;  // null: known not to be a volume
    std::map<wchar_t, std::unique_ptr<DL_control_channel>> own_;
    use_handler on_first_use_;
};
