/*
 * Redirects a predefined registry key of this process to a scratch key, and builds the capture of
 * trace output on that. A registry_sandbox creates its own key and maps the predefined one onto
 * it; its setters write through the scratch key's handle. A trace_capture holds such a sandbox
 * with the trace value set and points TMP at its own folder. It rereads the trace file on every
 * query, so results follow what was written since the file was last deleted.
 */
#include "registry_sandbox.h"

#include <cstdio>

namespace testing_support {

namespace {

vd::unique_hkey create_key(HKEY parent, const std::wstring& path) {
    vd::unique_hkey key;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                                             nullptr))
        << narrow(path);
    return key;
}

std::wstring environment(const wchar_t* name) {
    wchar_t value[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH);
    // For a value that doesn't fit, the call returns the size needed, so such a value comes back
    // empty, like an unset one.
    return n && n < MAX_PATH ? std::wstring(value) : std::wstring();
}

}  // namespace

registry_sandbox::registry_sandbox(HKEY predefined) : predefined_(predefined) {
    static unsigned counter = 0;
    wchar_t name[96];
    swprintf(name, 96, L"Software\\QorlexTests\\sandbox_%lu_%u", GetCurrentProcessId(), counter++);
    path_ = name;
    // Process ids are reused, so a tree left under this name by a process that ended early is
    // deleted first.
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    root_ = create_key(HKEY_CURRENT_USER, path_);
    EXPECT_EQ(ERROR_SUCCESS, RegOverridePredefKey(predefined_, root_.get()));
}

registry_sandbox::~registry_sandbox() {
    // The mapping is ended before its target key is closed and deleted.
    RegOverridePredefKey(predefined_, nullptr);
    root_.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
}

void registry_sandbox::set_string(const std::wstring& subkey, const std::wstring& name, const std::wstring& value) {
    vd::unique_hkey key = create_key(root_.get(), subkey);
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(value.c_str()),
                                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
}

void registry_sandbox::set_dword(const std::wstring& subkey, const std::wstring& name, DWORD value) {
    vd::unique_hkey key = create_key(root_.get(), subkey);
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&value), sizeof(value)));
}

void registry_sandbox::remove_value(const std::wstring& subkey, const std::wstring& name) {
    vd::unique_hkey key;
    if (RegOpenKeyExW(root_.get(), subkey.c_str(), 0, KEY_SET_VALUE, key.put()) == ERROR_SUCCESS)
        RegDeleteValueW(key.get(), name.c_str());
}

// folder_ and old_tmp_ are initialized before the body changes TMP, so the folder lies in the
// original temporary folder and the old value can be put back.
trace_capture::trace_capture() : users_(HKEY_USERS), old_tmp_(environment(L"TMP")) {
    users_.set_dword(L"S-1-5-21-0-0-0-1000\\Software\\Halvorn\\Telvani\\Logging", L"EnableUserModeTrace", 1);
    SetEnvironmentVariableW(L"TMP", folder_.path().c_str());
}

trace_capture::~trace_capture() {
    SetEnvironmentVariableW(L"TMP", old_tmp_.empty() ? nullptr : old_tmp_.c_str());
}

std::wstring trace_capture::text() const {
    const std::string bytes = read_file(folder_ / L"TraceFile.vd");
    // An odd last byte is dropped: 7 bytes give 3 characters.
    std::wstring out(bytes.size() / sizeof(wchar_t), L'\0');
    memcpy(out.data(), bytes.data(), out.size() * sizeof(wchar_t));
    if (!out.empty() && out[0] == 0xFEFF) out.erase(0, 1);
    return out;
}

void trace_capture::clear() const { DeleteFileW((folder_ / L"TraceFile.vd").c_str()); }

namespace {

std::vector<std::wstring> split_lines(const std::wstring& text, bool every_process) {
    wchar_t mine[32];
    // The number is padded to four places, so process 52 looks for "P:  52,"; the comma keeps 1234
    // from matching 12345.
    swprintf(mine, 32, L"P:%4d,", static_cast<int>(GetCurrentProcessId()));
    std::vector<std::wstring> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(start, end - start);
        if (every_process || line.find(mine) != std::wstring::npos) out.push_back(line);
        start = end + 1;
    }
    return out;
}

}  // namespace

std::vector<std::wstring> trace_capture::lines() const { return split_lines(text(), false); }

size_t trace_capture::count(const std::wstring& name, const std::wstring& text) const {
    size_t n = 0;
    for (const auto& line : lines())
        if (line.find(name) != std::wstring::npos && line.find(text) != std::wstring::npos) ++n;
    return n;
}

bool trace_capture::any_line(const std::wstring& name, const std::wstring& text) const {
    // Needs this->, because the parameter hides the method of the same name.
    for (const auto& line : split_lines(this->text(), true))
        if (line.find(name) != std::wstring::npos && line.find(text) != std::wstring::npos) return true;
    return false;
}

trace_capture& process_trace() {
    static trace_capture capture;
    return capture;
}

}  // namespace testing_support
