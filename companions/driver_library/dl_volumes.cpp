#include "dl_volumes.h"

DL_control_channel* DL_volumes::channel(wchar_t drive) {
    if (drive < L'A' || drive > L'Z') return nullptr;
    auto found = channels_.find(drive);
    if (found != channels_.end()) return found->second.get();
    std::unique_ptr<DL_control_channel> opened = DL_control_channel::open(drive);
    DL_control_channel* channel = opened.get();
    channels_.emplace(drive, std::move(opened));
    if (channel && on_open_) on_open_(*channel);
    return channel;
}

DL_control_channel* DL_volumes::any() {
    const DWORD drives = GetLogicalDrives();
    for (wchar_t drive = L'A'; drive <= L'Z'; ++drive) {
        if (!(drives & (1u << (drive - L'A')))) continue;
        const wchar_t root[] = {drive, L':', L'\\', 0};
        if (GetDriveTypeW(root) != DRIVE_FIXED) continue;
        if (DL_control_channel* found = channel(drive)) return found;
    }
    return nullptr;
}
