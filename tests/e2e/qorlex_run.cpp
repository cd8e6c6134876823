#include "qorlex_run.h"

#include <string>

namespace testing_support {

namespace {

// A run of the client may encrypt, wrap or pack a whole tree.
constexpr DWORD k_command_time_limit_ms = 300000;

std::wstring qorlex_command(const std::wstring& args) { return quoted(install_dir() + L"\\qorlex.exe") + L" " + args; }

}  // namespace

qorlex_result run_command(const std::wstring& command, const std::string* input) {
    const program_result run = run_program(command, input, k_command_time_limit_ms, child_streams::merged);
    qorlex_result r;
    r.exit_code = run.exit_code;
    // A program that could not be started says so where its output would have been.
    for (char c : run.out + run.err)
        if (c != '\r') r.output += c;
    return r;
}

qorlex_result run_qorlex(const std::wstring& args, const std::string* input) {
    return run_command(qorlex_command(args), input);
}

bool run_qorlex_killed(const std::wstring& args, DWORD kill_after_ms) {
    // Standard handles of its own: a child that got none would have a console host started for it, which
    // outlives the child holding this process's output.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    vd::unique_file nothing(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inherit, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nothing.get();
    PROCESS_INFORMATION pi{};
    if (!start_program(qorlex_command(args), si, pi)) return false;
    vd::unique_handle process(pi.hProcess), thread(pi.hThread);
    const bool killed = WaitForSingleObject(process.get(), kill_after_ms) == WAIT_TIMEOUT &&
                        TerminateProcess(process.get(), 9);
    WaitForSingleObject(process.get(), 60000);
    return killed;
}

}  // namespace testing_support
