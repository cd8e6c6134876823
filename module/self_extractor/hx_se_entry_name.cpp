/*
 * Splits an archive entry name into components and joins them below a destination folder, in two
 * stages. parse_entry_name cuts the name at either slash and passes the pieces to check_component,
 * stopping at the first refusal and keeping its reason for the caller. place_entry then resolves
 * the joined path and compares it with the destination, giving an empty string when the two do not
 * fit. It does not repeat the character and device checks, so a name has to go through
 * parse_entry_name first.
 */
#include "hx_se_entry_name.h"

#include "hx_driver_names.h"
#include "vd_win.h"

#include <cwchar>
#include <cwctype>

namespace hx_se {

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_forbidden_char(wchar_t c) {
    return c < 0x20 || c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'?' || c == L'*' || c == L':';
}

// DEL and the C1 controls: no scan of a real folder yields them, damaged names often do.
bool is_control_char(wchar_t c) { return c >= 0x7F && c <= 0x9F; }

// A stored name must not choose how its file is opened: the driver's view markers are refused.
using hx_driver_names::is_view_marker;

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 (also with superscript digits), CONIN$, CONOUT$, CLOCK$, alone or
// with any extension: Windows opens the device for all of them.
bool is_device_name(const std::wstring& component) {
    // Cutting at the first dot and then trimming spaces turns "nul .tar.gz" into "nul", which
    // matches NUL once upper-cased. Without a dot, find gives npos and substr keeps the whole
    // name.
    std::wstring stem = component.substr(0, component.find(L'.'));
    while (!stem.empty() && stem.back() == L' ') stem.pop_back();
    for (auto& c : stem) c = static_cast<wchar_t>(std::towupper(c));
    static const wchar_t* const fixed[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"};
    for (const wchar_t* f : fixed)
        if (stem == f) return true;
    // Exactly four characters are needed: COM1 is a device, COM10 an ordinary name.
    if (stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0)) {
        const wchar_t d = stem[3];
        return (d >= L'0' && d <= L'9') || d == L'\u00B9' || d == L'\u00B2' || d == L'\u00B3';
    }
    return false;
}

const wchar_t* check_component(const std::wstring& c) {
    if (c.empty()) return L"empty name component";
    if (c == L"." || c == L"..") return L"name climbs with '.' or '..'";
    for (wchar_t ch : c) {
        if (ch == L':') return L"name carries a drive or stream";
        if (is_forbidden_char(ch)) return L"name holds a character Windows does not allow";
        if (is_control_char(ch)) return L"name holds a control character";
        if (is_view_marker(ch)) return L"name holds a view marker of the driver";
    }
    // Windows drops trailing dots and spaces, which would make the name mean another one.
    if (c.back() == L'.' || c.back() == L' ') return L"name component ends with a dot or space";
    if (is_device_name(c)) return L"name is a device name";
    return nullptr;
}

std::wstring full_path(const std::wstring& path) {
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return {};
    std::wstring out(n, L'\0');
    // The first call counts the terminator, this one does not. A result that fills the buffer
    // means the path grew between the calls, for instance after a change of the current directory,
    // and counts as a failure.
    n = GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
    if (n == 0 || n >= out.size()) return {};
    out.resize(n);
    return out;
}

}  // namespace

bool parse_entry_name(const std::wstring& name, entry_name& out) {
    out.components.clear();
    out.refusal = nullptr;
    if (name.empty()) {
        out.refusal = L"empty name";
        return false;
    }
    size_t i = 0;
    if (is_separator(name[0])) {
        if (name.size() > 1 && is_separator(name[1])) {
            out.refusal = L"name is absolute";
            return false;
        }
        i = 1;
    }
    if (name.size() >= 2 && name[1] == L':') {
        out.refusal = L"name carries a drive or stream";
        return false;
    }
    std::vector<std::wstring> parts;
    // "\a\b" gives a and b. A trailing separator leads to one more round with an empty component,
    // so "a\" is refused, and so is "\" alone.
    while (true) {
        size_t j = i;
        while (j < name.size() && !is_separator(name[j])) ++j;
        std::wstring c = name.substr(i, j - i);
        if (const wchar_t* why = check_component(c)) {
            out.refusal = why;
            return false;
        }
        parts.push_back(std::move(c));
        if (j == name.size()) break;
        i = j + 1;
    }
    // Filled only once the last component has passed: after a refusal the list stays empty, which
    // place_entry answers with an empty path.
    out.components = std::move(parts);
    return true;
}

std::wstring place_entry(const std::wstring& destination, const entry_name& name) {
    if (name.components.empty()) return {};
    std::wstring base = full_path(destination);
    if (base.empty()) return {};
    while (base.size() > 3 && is_separator(base.back())) base.pop_back();
    std::wstring path = base;
    for (const auto& c : name.components) {
        if (!is_separator(path.back())) path += L'\\';
        path += c;
    }
    const std::wstring resolved = full_path(path);
    std::wstring prefix = base;
    // The closing separator keeps siblings out: for C:\out, the path C:\outer\x shares the text
    // but not the prefix C:\out\. A drive root already ends in one.
    if (!is_separator(prefix.back())) prefix += L'\\';
    if (resolved.size() <= prefix.size() || _wcsnicmp(resolved.c_str(), prefix.c_str(), prefix.size()) != 0)
        return {};
    return resolved;
}

}  // namespace hx_se
