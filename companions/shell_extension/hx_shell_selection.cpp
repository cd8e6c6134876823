/*
 * Turns a shell data object into a list of file paths and an optional target path. read fetches
 * each format through get_block, which copies the bytes out so that the parsers work on plain
 * memory after the medium is released. The shell's item identifier array is tried first and the
 * dropped file names serve as the fallback. The parsers check lengths and offsets against the
 * block size before using them, and a malformed block makes them return false.
 */
#include "hx_shell_selection.h"

#include "vd_handle.h"
#include "vd_trace.h"

#include <cstring>

namespace {

constexpr wchar_t k_name[] = L"HX_shell_selection::read";

// A storage medium obtained from GetData, released once.
class medium_owner {
public:
    medium_owner() = default;
    ~medium_owner() {
        if (filled_) ReleaseStgMedium(&medium_);
    }
    // A copy would release the same medium twice.
    medium_owner(const medium_owner&) = delete;
    medium_owner& operator=(const medium_owner&) = delete;
    STGMEDIUM* put() { return &medium_; }
    // To be called only after GetData succeeded; otherwise the destructor would release a medium
    // that was never supplied.
    void filled() { filled_ = true; }
    HGLOBAL global() const { return filled_ && medium_.tymed == TYMED_HGLOBAL ? medium_.hGlobal : nullptr; }

private:
    STGMEDIUM medium_{};
    bool filled_ = false;
};

// The bytes of one format of the data object, copied out of its global block.
bool get_block(IDataObject* data, UINT format, std::vector<BYTE>& bytes) {
    FORMATETC request{static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    medium_owner medium;
    if (FAILED(data->GetData(&request, medium.put()))) return false;
    medium.filled();
    HGLOBAL global = medium.global();
    if (!global) return false;
    // GlobalSize may exceed the size originally requested, so the parsers must find the end from
    // the content and tolerate trailing bytes.
    const SIZE_T size = GlobalSize(global);
    const void* p = GlobalLock(global);
    if (!p) return false;
    // The pointer is valid only while the block is locked, so the copy comes before the unlock.
    bytes.assign(static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + size);
    GlobalUnlock(global);
    return true;
}

// Length in bytes of the item identifier list at `offset`, its 2-byte terminator included, or 0 when it
// does not end inside the block.
size_t id_list_length(const BYTE* block, size_t size, size_t offset) {
    size_t at = offset;
    for (;;) {
        // The first test must come first, since size - at is unsigned and would wrap for an offset
        // beyond the block.
        if (at > size || size - at < 2) return 0;
        USHORT cb = 0;
        std::memcpy(&cb, block + at, 2);
        // An item of 4 bytes followed by the terminator gives 4 + 2 = 6; an empty list gives 2, so
        // 0 is free to mean failure.
        if (cb == 0) return at + 2 - offset;
        // An item's size includes its own 2-byte size field, so a smaller value is malformed. The
        // upper bound keeps the next position inside the block.
        if (cb < 2 || cb > size - at) return 0;
        at += cb;
    }
}

bool path_of(const std::vector<BYTE>& absolute, std::wstring& path) {
    wchar_t buffer[MAX_PATH + 1] = {};
    // Items that are not part of the file system have no path, and this call fails for them.
    if (!SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(absolute.data()), buffer) || !buffer[0]) return false;
    path = buffer;
    return true;
}

}  // namespace

bool HX_shell_selection::parse_id_list_array(const BYTE* block, size_t size, std::vector<std::wstring>& files) {
    files.clear();
    if (size < sizeof(UINT)) return false;
    UINT count = 0;
    std::memcpy(&count, block, sizeof count);
    // The block starts with the count, then count + 1 offsets, the parent's first. Two files need
    // 4 + 3 * 4 = 16 bytes before any list.
    if (count == 0 || (size - sizeof(UINT)) / sizeof(UINT) < static_cast<size_t>(count) + 1) return false;
    auto offset_of = [&](size_t i) {
        UINT o = 0;
        std::memcpy(&o, block + sizeof(UINT) * (i + 1), sizeof o);
        return static_cast<size_t>(o);
    };
    const size_t parent_at = offset_of(0);
    const size_t parent_length = id_list_length(block, size, parent_at);
    if (!parent_length) return false;
    for (size_t i = 1; i <= count; ++i) {
        const size_t child_at = offset_of(i);
        const size_t child_length = id_list_length(block, size, child_at);
        if (!child_length) return false;
        // The parent's items without its terminator, then the child's items with theirs.
        std::vector<BYTE> absolute(block + parent_at, block + parent_at + parent_length - 2);
        absolute.insert(absolute.end(), block + child_at, block + child_at + child_length);
        std::wstring path;
        // One item without a path rejects the whole array, so read turns to the dropped names
        // rather than act on part of the selection.
        if (!path_of(absolute, path)) return false;
        files.push_back(std::move(path));
    }
    return true;
}

bool HX_shell_selection::parse_file_drop(const BYTE* block, size_t size, std::vector<std::wstring>& files) {
    files.clear();
    DROPFILES header{};
    if (size < sizeof header) return false;
    std::memcpy(&header, block, sizeof header);
    // Only wide names are accepted, and the list must start after the header and inside the block.
    if (!header.fWide || header.pFiles < sizeof header || header.pFiles >= size) return false;
    const size_t chars = (size - header.pFiles) / sizeof(wchar_t);
    std::wstring list(chars, L'\0');
    std::memcpy(list.data(), block + header.pFiles, chars * sizeof(wchar_t));
    size_t at = 0;
    // For the characters A, 0, B, 0, 0 the position goes 0, 2, 4 and stops at the empty name,
    // inside the 5 characters. Without the last 0 it reaches the end at 4 and the list is dropped.
    while (at < chars && list[at]) {
        const size_t end = list.find(L'\0', at);
        if (end == std::wstring::npos) return false;  // a name that runs off the block
        files.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    // The list must end with its empty name inside the block.
    if (at >= chars) files.clear();
    return !files.empty();
}

bool HX_shell_selection::parse_text(const BYTE* block, size_t size, std::wstring& text) {
    const size_t chars = size / sizeof(wchar_t);
    std::wstring all(chars, L'\0');
    std::memcpy(all.data(), block, chars * sizeof(wchar_t));
    const size_t end = all.find(L'\0');
    // Text without a terminator is refused and leaves the output untouched; an empty but
    // terminated text is accepted.
    if (end == std::wstring::npos) return false;
    text = all.substr(0, end);
    return true;
}

HRESULT HX_shell_selection::read(IDataObject* data) {
    // Both results are cleared first so that a repeated read cannot mix two selections.
    files_.clear();
    target_.clear();
    if (!data) return E_INVALIDARG;
    std::vector<BYTE> block;
    const UINT id_list_format = RegisterClipboardFormatW(CFSTR_SHELLIDLIST);
    if (!get_block(data, id_list_format, block) || !parse_id_list_array(block.data(), block.size(), files_)) {
        VD_trace::message(k_name, L"No readable item identifier array; using the dropped file names.\n");
        if (!get_block(data, CF_HDROP, block) || !parse_file_drop(block.data(), block.size(), files_)) {
            VD_trace::message(k_name, L"The data object names no file!\n");
            return E_INVALIDARG;
        }
    }
    const UINT target_format = RegisterClipboardFormatA("{24A3E471-D927-43CF-87B3-3247297B53F4}");
    // The target is optional: when this format is absent the read still succeeds with an empty
    // target, and a new file then goes beside its source.
    if (get_block(data, target_format, block) && !parse_text(block.data(), block.size(), target_)) {
        VD_trace::message(k_name, L"The target path is not terminated; ignored.\n");
        target_.clear();
    }
    return S_OK;
}
