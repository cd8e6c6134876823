#include "hx_folder_encryption_file.h"

#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

namespace {

constexpr wchar_t k_end_of_text = 0x1A;

struct entry {
    std::wstring_view name;
    std::wstring_view value;
    bool complete;  // the value was ended by a CR (not by the end of the text or 0x1A)
};

wchar_t lower_ascii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

bool same_name(std::wstring_view a, const wchar_t* b) {
    const size_t n = wcslen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

// Walks the entries in order. `visit` answers false to stop. A name runs from the start of an entry up to
// the next colon (line ends included, as the format has no other separator); the end of the text or
// 0x1A ends the walk. After an entry the walk continues past the next line feed.
template <typename F>
void for_each_entry(std::wstring_view text, F&& visit) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t colon = pos;
        while (colon < text.size() && text[colon] != L':' && text[colon] != k_end_of_text) ++colon;
        if (colon >= text.size() || text[colon] == k_end_of_text) return;
        size_t end = colon + 1;
        while (end < text.size() && text[end] != L'\r' && text[end] != k_end_of_text) ++end;
        const bool complete = end < text.size() && text[end] == L'\r';
        if (!visit(entry{text.substr(pos, colon - pos), text.substr(colon + 1, end - colon - 1), complete})) return;
        const size_t line_feed = text.find(L'\n', colon + 1);
        if (line_feed == std::wstring_view::npos) return;
        pos = line_feed + 1;
    }
}

std::wstring_view view_of(const VD_string& s) {
    return s.is_null() ? std::wstring_view() : std::wstring_view(s.get_string(), s.length());
}

void append_entry(std::wstring& out, std::wstring_view name, std::wstring_view value) {
    out.append(name).append(1, L':').append(value).append(L"\r\n");
}

}  // namespace

HX_folder_encryption_file::HX_folder_encryption_file(const char* bytes, size_t length)
    : text_(bytes ? VD_string(bytes, length) : VD_string(L"")) {}

HX_folder_encryption_file::~HX_folder_encryption_file() = default;

HRESULT HX_folder_encryption_file::get_value(const wchar_t* name, VD_string& value) {
    if (!name) return E_FAIL;
    HRESULT result = E_FAIL;
    for_each_entry(view_of(text_), [&](const entry& e) {
        if (!same_name(e.name, name)) return true;
        if (e.complete) {
            value = VD_string(e.value.data(), e.value.size());
            result = S_OK;
        }
        return false;
    });
    return result;
}

HRESULT HX_folder_encryption_file::set_value(const wchar_t* name, const wchar_t* value) {
    if (!name) name = L"";
    std::wstring out;
    if (value) append_entry(out, name, value);
    for_each_entry(view_of(text_), [&](const entry& e) {
        if (!same_name(e.name, name) && e.complete) append_entry(out, e.name, e.value);
        return true;
    });
    out.append(1, k_end_of_text);
    text_ = VD_string(out.c_str(), out.size());
    return S_OK;
}

HRESULT HX_folder_encryption_file::get_text(const char** text, size_t* length) {
    const char* narrow = text_.get_ansi_string();
    if (text) *text = narrow;
    if (length) *length = narrow ? strlen(narrow) : 0;
    return S_OK;
}
