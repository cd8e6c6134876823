#pragma once
// Test-only redirections of process-wide inputs, so a suite can change them without touching the prefix
// that other suites share:
// - registry_sandbox: HKEY_LOCAL_MACHINE (or another predefined key) redirected, for this process only,
//   to a fresh key under HKEY_CURRENT_USER;
// - trace_capture: the trace switch on for this process only and the trace file in a folder of its own;
//   process_trace() is the one capture of a whole test program.
#include "test_support.h"

#include <string>
#include <vector>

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
    // The lines of this process since the last clear(), and how many hold both texts.
    std::vector<std::wstring> lines() const;
    size_t count(const std::wstring& name, const std::wstring& text) const;
    // Whether any line, also one without the process prefix (error lines), holds both texts.
    bool any_line(const std::wstring& name, const std::wstring& text) const;

private:
    registry_sandbox users_;
    scratch_dir folder_;
    std::wstring old_tmp_;
};

// The capture of the whole test program, made at the first call and kept to the program's end. The
// trace switch is read at the first trace line, so a suite calls it before the code under test traces
// (in SetUp, or through trace_environment before any test runs).
trace_capture& process_trace();
class trace_environment : public ::testing::Environment {
public:
    void SetUp() override { process_trace(); }
};

}  // namespace testing_support
