#pragma once
// The protected volumes one driver object talks to: a control channel per drive, opened on first use and
// kept for the object's life (a keyed creation belongs to its channel).
#include "dl_control_channel.h"

#include <functional>
#include <map>
#include <memory>

class DL_volumes {
public:
    using open_handler = std::function<void(DL_control_channel&)>;

    // `on_open` runs once for every channel when it opens.
    explicit DL_volumes(open_handler on_open) : on_open_(std::move(on_open)) {}

    // The channel of a drive; null when the drive holds no protected volume.
    DL_control_channel* channel(wchar_t drive);
    // The channel of the first fixed drive that holds a protected volume, for requests that name no file.
    DL_control_channel* any();

private:
    std::map<wchar_t, std::unique_ptr<DL_control_channel>> channels_;  // null: known not to be a volume
    open_handler on_open_;
};
