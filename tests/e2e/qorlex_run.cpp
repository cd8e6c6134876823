#include "qorlex_run.h"

#include <string>

namespace testing_support {

namespace {

// Starts a child with the given standard handles (inherited). Under Wine a start right after another
// child of the prefix was terminated now and then fails at once; it is tried again a few times before
// that counts as a failure (GetLastError tells why).
bool start_process(const std::wstring& command_line, STARTUPINFOW& si, PROCESS_INFORMATION& pi) {
    for (int attempt = 0;; ++attempt) {
        std::wstring command = command_line;
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
            return true;
        if (attempt == 4) return false;
        const DWORD error = GetLastError();
        Sleep(200);
        SetLastError(error);
    }
}

}  // namespace

qorlex_result run_program(const std::wstring& command_line, const std::string* input) {
    qorlex_result r;
    // Wine starts the prefix's desktop process for the first program that needs it, and that process keeps
    // the program's standard handles while any program of the prefix runs. Started from here, it never
    // holds the child's output pipe, whose end this function waits for.
    GetDesktopWindow();
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_raw = nullptr, write_raw = nullptr;
    if (!CreatePipe(&read_raw, &write_raw, &inherit, 0)) return r;
    vd::unique_handle read_end(read_raw), write_end(write_raw);
    SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
    vd::unique_handle input_read, input_write;
    if (input) {
        if (!CreatePipe(&read_raw, &write_raw, &inherit, 0)) return r;
        input_read.reset(read_raw);
        input_write.reset(write_raw);
        SetHandleInformation(input_write.get(), HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write_end.get();
    si.hStdError = write_end.get();
    si.hStdInput = input ? input_read.get() : GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!start_process(command_line, si, pi)) {
        r.output = "(the program could not be started: error " + std::to_string(GetLastError()) + ")";
        return r;
    }
    vd::unique_handle process(pi.hProcess), thread(pi.hThread);
    write_end.reset();
    if (input) {
        // Small inputs only: the pipe's buffer takes them before the child reads.
        input_read.reset();
        DWORD written = 0;
        WriteFile(input_write.get(), input->data(), static_cast<DWORD>(input->size()), &written, nullptr);
        input_write.reset();
    }
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_end.get(), buffer, sizeof buffer, &got, nullptr) && got)
        for (DWORD i = 0; i < got; ++i)
            if (buffer[i] != '\r') r.output += buffer[i];
    WaitForSingleObject(process.get(), 60000);
    GetExitCodeProcess(process.get(), &r.exit_code);
    return r;
}

qorlex_result run_qorlex(const std::wstring& args, const std::string* input) {
    return run_program(L"\"" + install_dir() + L"\\qorlex.exe\" " + args, input);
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
    if (!start_process(L"\"" + install_dir() + L"\\qorlex.exe\" " + args, si, pi)) return false;
    vd::unique_handle process(pi.hProcess), thread(pi.hThread);
    const bool killed = WaitForSingleObject(process.get(), kill_after_ms) == WAIT_TIMEOUT &&
                        TerminateProcess(process.get(), 9);
    WaitForSingleObject(process.get(), 60000);
    return killed;
}

}  // namespace testing_support
