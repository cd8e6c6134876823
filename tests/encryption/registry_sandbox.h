#pragma once
// Test-only redirections of process-wide inputs, so a suite can change them without touching the prefix
// that other suites share:
// - registry_sandbox: HKEY_LOCAL_MACHINE (or another predefined key) redirected, for this process only,
//   to a fresh key under HKEY_CURRENT_USER;
// - trace_capture: the trace switch on for this process only and the trace file in a folder of its own.
#include "test_support.h"

#include <string>

namespace testing_support {

class registry_sandbox {
public:
    explicit registry_sandbox(HKEY predefined = HKEY_LOCAL_MACHINE);
    ~registry_sandbox();
    registry_sandbox(const registry_sandbox&) = delete;
    registry_sandbox& operator=(const registry_sandbox&) = delete;

    // Values below the redirected root ("SOFTWARE\\Halvorn\\Ormaline" and so on).
    void set_string(const std::wstring& subkey, const std::wstring& name, const std::wstring& value);
    void set_dword(const std::wstring& subkey, const std::wstring& name, DWORD value);
    void remove_value(const std::wstring& subkey, const std::wstring& name);

private:
    HKEY predefined_;
    std::wstring path_;  // under HKEY_CURRENT_USER
    vd::unique_hkey root_;
};

class trace_capture {
public:
    trace_capture();
    ~trace_capture();
    trace_capture(const trace_capture&) = delete;
    trace_capture& operator=(const trace_capture&) = delete;

    // Everything traced since the last clear().
    std::wstring text() const;
    bool contains(const std::wstring& piece) const { return text().find(piece) != std::wstring::npos; }
    void clear() const;

private:
    registry_sandbox users_;
    scratch_dir folder_;
    std::wstring old_tmp_;
};

}  // namespace testing_support
