#pragma once
// A program run as a person or a script runs it, for the suites that drive the product's executables:
// its output, its exit status, an optional standard input and a time limit. The child inherits this
// process's environment (QORLEX_CORE_STORE among it).
#include "vd_win.h"

#include <string>

namespace testing_support {

struct program_result {
    DWORD exit_code = 0xFFFFFFFF;
    std::string out;  // standard output (with standard error, when merged)
    std::string err;  // standard error; why the program could not be started, when it was not
};

enum class child_streams { separate, merged };

// COMMAND is a whole command line. INPUT, when given, is the child's standard input (else it shares
// ours). A child still running after TIMEOUT_MS is ended and the test fails; so does a child that cannot
// be started (err says why).
program_result run_program(const std::wstring& command, const std::string* input = nullptr, DWORD timeout_ms = 60000,
                           child_streams streams = child_streams::separate);

// Starts a child with the standard handles in SI (inherited). Under Wine a start now and then fails at
// once (right after another child of the prefix was terminated, or under heavy load); it is tried again,
// waiting longer each time, for about 13 seconds before that counts as a failure (GetLastError tells why).
bool start_program(const std::wstring& command, STARTUPINFOW& si, PROCESS_INFORMATION& pi, DWORD flags = 0);

// "\"path\"": a path as one argument of a command line.
inline std::wstring quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

}  // namespace testing_support
