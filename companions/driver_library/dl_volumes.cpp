#include "dl_volumes.h"

#include "vd_lock.h"

#include <mutex>

namespace {

// The channels the process shares, by drive.
struct shared_channels {
    vd::srw_lock lock;
    std::map<wchar_t, std::shared_ptr<DL_control_channel>> by_drive;
};

shared_channels& pool() {
    static shared_channels channels;
    return channels;
}

// A drive without the control file holds no volume: asking its attributes is far cheaper than an open
// that fails.
bool has_control_file(wchar_t drive) {
    return GetFileAttributesW(DL_control_file_name(drive).get()) != INVALID_FILE_ATTRIBUTES;
}

std::shared_ptr<DL_control_channel> shared_channel(wchar_t drive) {
    shared_channels& channels = pool();
    std::lock_guard<vd::srw_lock> hold(channels.lock);
    // The reference stays in use for the whole function, so the lock is held through the open; two
    // threads asking for one drive cannot both open it.
    std::shared_ptr<DL_control_channel>& slot = channels.by_drive[drive];
    if (slot && !slot->broken()) return slot;
    slot.reset();
    if (has_control_file(drive)) slot = DL_control_channel::open(drive);
    return slot;
}

}  // namespace

DL_volumes::channel_use DL_volumes::channel_unprepared(wchar_t drive) {
    if (drive < L'A' || drive > L'Z') return {};
    auto found = channels_.find(drive);
    if (found != channels_.end() && (!found->second || !found->second->broken())) return {found->second.get(), false};
    std::shared_ptr<DL_control_channel> opened = shared_channel(drive);
    DL_control_channel* channel = opened.get();
    channels_[drive] = std::move(opened);
    return {channel, channel != nullptr};
}

DL_control_channel* DL_volumes::channel(wchar_t drive) {
    const channel_use use = channel_unprepared(drive);
    if (use.first_use && on_first_use_) on_first_use_(*use.channel);
    return use.channel;
}

DL_control_channel* DL_volumes::own_channel(wchar_t drive) {
    if (drive < L'A' || drive > L'Z') return nullptr;
    auto found = own_.find(drive);
    if (found != own_.end() && !found->second->broken()) return found->second.get();
    std::unique_ptr<DL_control_channel> opened = DL_control_channel::open(drive);
    DL_control_channel* channel = opened.get();
    // Unlike in `channel`, a failed open is not remembered, so the next call tries again.
    if (!channel) return nullptr;
    own_[drive] = std::move(opened);
    if (on_first_use_) on_first_use_(*channel);
    return channel;
}

DL_control_channel* DL_volumes::first_fixed_volume() {
    const DWORD drives = GetLogicalDrives();
    for (wchar_t drive = L'A'; drive <= L'Z'; ++drive) {
        if (!(drives & (1u << (drive - L'A')))) continue;
        const wchar_t root[] = {drive, L':', L'\\', 0};
        if (GetDriveTypeW(root) != DRIVE_FIXED) continue;
        if (DL_control_channel* found = channel(drive)) return found;
    }
    return nullptr;
}
