#pragma once
// What a context-menu handler is given: the chosen files (from the Shell IDList Array, or from the
// file-drop format when the array cannot be read) and, for actions that write a new file, the target path
// from the product's target-folder format. Every block is outside data: each length and offset is checked
// against the block's real size before it is read.
#include "vd_win.h"

#include <string>
#include <vector>

class HX_shell_selection {
public:
    // S_OK with at least one file; E_INVALIDARG when the data object carries none that can be read.
    HRESULT read(IDataObject* data);

    const std::vector<std::wstring>& files() const { return files_; }
    const std::wstring& target() const { return target_; }  // empty when none was given

    // The parsers, on a block's bytes.
    static bool parse_id_list_array(const BYTE* block, size_t size, std::vector<std::wstring>& files);
    static bool parse_file_drop(const BYTE* block, size_t size, std::vector<std::wstring>& files);
    static bool parse_text(const BYTE* block, size_t size, std::wstring& text);

private:
    std::vector<std::wstring> files_;
    std::wstring target_;
};
