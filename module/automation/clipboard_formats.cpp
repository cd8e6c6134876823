/*
 * Registers two clipboard formats by name and keeps their ids in atomics; the getters answer 0
 * until register_clipboard_formats has run.
 */
#include "clipboard_formats.h"

#include <atomic>

namespace {
std::atomic<UINT> g_idlist{0};
std::atomic<UINT> g_target{0};
}  // namespace

void register_clipboard_formats() {
    g_idlist.store(RegisterClipboardFormatW(L"Shell IDList Array"));
    g_target.store(RegisterClipboardFormatA("{24A3E471-D927-43CF-87B3-3247297B53F4}"));
}

UINT cf_shell_idlist_array() { return g_idlist.load(); }
UINT cf_target_folder() { return g_target.load(); }
