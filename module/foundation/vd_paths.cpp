#include "vd_paths.h"

#include "vd_handle.h"

#include <cstring>
#include <memory>
#include <cwchar>
#include <vector>

namespace {

// Folds only A to Z; folders that differ in the case of another letter, such as É, end the common
// prefix there, which gives a folder higher up.
wchar_t lower_ascii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

const wchar_t* text_of(const VD_string& s) { return s.get_string() ? s.get_string() : L""; }

// The folder that holds every entry: the longest common prefix of the entries' folders (ignoring case),
// cut back to a whole folder name.
VD_path common_parent(const std::list<VD_path>& entries) {
    std::vector<VD_path> folders;
    for (const VD_path& entry : entries) folders.push_back(entry.get_parent());
    if (folders.empty()) return VD_path(L"");
    const wchar_t* first = text_of(folders.front());
    size_t n = wcslen(first);
    // n only shrinks, so it stays within every folder compared, and the later read at index n
    // meets a character or the terminator.
    for (const VD_path& folder : folders) {
        const wchar_t* s = text_of(folder);
        size_t i = 0;
        while (i < n && s[i] && lower_ascii(s[i]) == lower_ascii(first[i])) ++i;
        n = i;
    }
    // The prefix is a whole folder when it ends on a separator or every folder goes on with one there.
    bool whole = n > 0 && first[n - 1] == L'\\';
    if (!whole && n > 0) {
        whole = true;
        for (const VD_path& folder : folders) {
            const wchar_t next = text_of(folder)[n];
            if (next != 0 && next != L'\\') whole = false;
        }
    }
    // Folders C:\a\b and C:\a\bc share C:\a\b, but the second goes on with c, so n drops from 6 to
    // 5 and then to 4, giving C:\a.
    if (!whole) {
        while (n > 0 && first[n - 1] != L'\\') --n;
        if (n > 0) --n;  // drop the backslash itself
    }
    VD_path parent(VD_string(first, n));
    // C:\ab and C:\ac cut back to C:, which Windows reads as the current directory of that drive;
    // the backslash makes it the root.
    if (parent.length() && parent.get_string()[parent.length() - 1] == L':') parent.append(L"\\");
    return parent;
}

// Identifier lists allocated by the shell, freed with CoTaskMemFree.
using shell_list = vd::unique_cotaskmem;

// Parses the folder and each entry below it; empty on any failure.
bool parse_below(const VD_path& folder, const std::list<VD_path>& entries, shell_list& parent,
                 std::vector<shell_list>& children) {
    vd::com_ptr<IShellFolder> desktop;
    if (FAILED(SHGetDesktopFolder(desktop.put()))) return false;
    std::unique_ptr<wchar_t[]> folder_text(folder.duplicate());
    PIDLIST_RELATIVE folder_list = nullptr;
    if (FAILED(desktop->ParseDisplayName(nullptr, nullptr, folder_text.get(), nullptr, &folder_list, nullptr)))
        return false;
    parent.reset(folder_list);
    vd::com_ptr<IShellFolder> shell_folder;
    if (FAILED(desktop->BindToObject(folder_list, nullptr, IID_IShellFolder, shell_folder.put_void()))) return false;

    // skip covers the folder and one separator: 5 for C:\a, 3 for C:\. An entry no longer than
    // that has no name left to parse.
    size_t skip = folder.length();
    if (skip && folder.get_string()[skip - 1] == L'\\') --skip;
    ++skip;
    // A failed try at a deeper folder may have left lists here, which would pair entries with the
    // wrong children.
    children.clear();
    for (const VD_path& entry : entries) {
        if (entry.length() <= skip) return false;
        std::unique_ptr<wchar_t[]> name(VD_string(entry.get_string() + skip).duplicate());
        PIDLIST_RELATIVE child = nullptr;
        if (FAILED(shell_folder->ParseDisplayName(nullptr, nullptr, name.get(), nullptr, &child, nullptr)))
            return false;
        children.emplace_back(child);
    }
    return true;
}

}  // namespace

VD_paths::~VD_paths() { release_buffers(); }

VD_paths& VD_paths::operator=(const VD_paths& other) {
    if (this != &other) {
        std::list<VD_path>::operator=(other);
        release_buffers();
    }
    return *this;
}

void VD_paths::release_buffers() {
    delete[] name_list_;
    name_list_ = nullptr;
    name_list_bytes_ = 0;
    delete[] id_list_array_;
    id_list_array_ = nullptr;
    id_list_array_bytes_ = 0;
}

void VD_paths::add(const wchar_t* path) { push_back(VD_path(path)); }

const wchar_t* VD_paths::get_name_list() {
    size_t units = 1;
    for (const VD_path& entry : *this) units += entry.length() + 1;
    auto* names = new wchar_t[units];
    wchar_t* p = names;
    for (const VD_path& entry : *this) {
        const size_t n = entry.length();
        if (n) memcpy(p, entry.get_string(), n * sizeof(wchar_t));
        p += n;
        *p++ = 0;
    }
    *p = 0;
    delete[] name_list_;
    name_list_ = names;
    name_list_bytes_ = units * sizeof(wchar_t);
    return name_list_;
}

const CIDA* VD_paths::get_id_list_array() {
    delete[] id_list_array_;
    id_list_array_ = nullptr;
    id_list_array_bytes_ = 0;
    if (empty()) return nullptr;

    shell_list parent;
    std::vector<shell_list> children;
    VD_path folder = common_parent(*this);
    // Walk up until the shell can parse every entry below the folder.
    while (folder.is_not_empty() && !parse_below(folder, *this, parent, children)) folder = folder.get_parent();
    if (folder.is_empty()) return nullptr;

    const size_t count = children.size();
    const size_t header = sizeof(UINT) * (count + 2);  // cidl and aoffset[count + 1]
    size_t total = header + vd::id_list_size(static_cast<const ITEMIDLIST*>(parent.get()));
    for (const shell_list& child : children) total += vd::id_list_size(static_cast<const ITEMIDLIST*>(child.get()));

    auto* block = new BYTE[total];
    memset(block, 0, total);
    auto* cida = reinterpret_cast<CIDA*>(block);
    cida->cidl = static_cast<UINT>(count);
    size_t offset = header;
    auto place = [&](size_t index, const void* id_list) {
        const size_t size = vd::id_list_size(static_cast<const ITEMIDLIST*>(id_list));
        const UINT at = static_cast<UINT>(offset);
        memcpy(block + sizeof(UINT) * (1 + index), &at, sizeof at);
        memcpy(block + offset, id_list, size);
        offset += size;
    };
    place(0, parent.get());
    for (size_t i = 0; i < count; ++i) place(i + 1, children[i].get());
    id_list_array_ = block;
    id_list_array_bytes_ = total;
    return cida;
}
