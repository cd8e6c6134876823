#pragma once
// The installed qorlex.exe (or another program) run as a person or a script runs it: its output and its
// exit status. The child inherits this process's environment (QORLEX_CORE_STORE among it).
#include "child_program.h"
#include "test_support.h"

#include <string>

namespace testing_support {

struct qorlex_result {
    DWORD exit_code = 0xFFFFFFFF;
    std::string output;  // standard output and standard error, CR removed
};

// COMMAND is a whole command line; INPUT, when given, is the child's standard input (else it shares ours).
qorlex_result run_command(const std::wstring& command, const std::string* input = nullptr);
qorlex_result run_qorlex(const std::wstring& args, const std::string* input = nullptr);

// Starts qorlex.exe with `args` (output discarded) and kills it once `kill_after_ms` have passed, as a
// power cut or a task manager would end it; answers whether it was still running then. Returns only
// after the process has gone.
bool run_qorlex_killed(const std::wstring& args, DWORD kill_after_ms);

}  // namespace testing_support
