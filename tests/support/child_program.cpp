#include "child_program.h"

#include "test_support.h"
#include "vd_handle.h"

#include <cstdio>
#include <mutex>

namespace testing_support {

bool start_program(const std::wstring& command, STARTUPINFOW& si, PROCESS_INFORMATION& pi, DWORD flags) {
    // Wine reports a child that died in its own start-up (the fresh process's loader, before any code of
    // the program ran) as ERROR_INTERNAL_ERROR. Under heavy load the next start can die too, so the waits
    // grow: 0.1 s doubling to 6.4 s, 12.7 s in all. Each retry is written to standard error, so that a log
    // shows how often the platform refused a start.
    DWORD wait_ms = 100;
    for (int attempt = 1;; ++attempt) {
        std::wstring line = command;
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si, &pi))
            return true;
        const DWORD error = GetLastError();
        if (attempt == 8) return false;
        fprintf(stderr, "(start %d of %s failed: error %lu; trying again in %lu ms)\n", attempt, narrow(command).c_str(),
                error, wait_ms);
        Sleep(wait_ms);
        wait_ms *= 2;
        SetLastError(error);
    }
}

namespace {

// Drains a pipe on a thread of its own, so that a chatty child never blocks on a full pipe.
struct pipe_reader {
    HANDLE pipe;
    std::string text;
    static DWORD WINAPI run(void* self) {
        auto* r = static_cast<pipe_reader*>(self);
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(r->pipe, buffer, sizeof buffer, &got, nullptr) && got) r->text.append(buffer, got);
        return 0;
    }
};

// An inheritable pipe whose other end stays in this process.
bool make_pipe(vd::unique_handle& child_end, vd::unique_handle& own_end, bool child_reads) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return false;
    child_end.reset(child_reads ? read_end : write_end);
    own_end.reset(child_reads ? write_end : read_end);
    SetHandleInformation(own_end.get(), HANDLE_FLAG_INHERIT, 0);
    return true;
}

}  // namespace

program_result run_program(const std::wstring& command, const std::string* input, DWORD timeout_ms,
                           child_streams streams) {
    program_result result;
    // Wine starts the prefix's desktop process for the first program that needs it, and that process keeps
    // the program's standard handles while any program of the prefix runs. Started from here, it never
    // holds the child's output pipes, whose ends this function waits for.
    GetDesktopWindow();
    // Children inherit every inheritable handle: while one caller's pipe ends are inheritable, no other
    // caller may start a child, or that child would hold them and keep the pipes from closing.
    static std::mutex starting;
    std::unique_lock<std::mutex> start_lock(starting);
    const bool merged = streams == child_streams::merged;
    vd::unique_handle in_child, in_own, out_child, out_own, err_child, err_own;
    if ((input && !make_pipe(in_child, in_own, true)) || !make_pipe(out_child, out_own, false) ||
        (!merged && !make_pipe(err_child, err_own, false))) {
        result.err = "(no pipes for the program: error " + std::to_string(GetLastError()) + ")";
        ADD_FAILURE() << result.err;
        return result;
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = input ? in_child.get() : GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out_child.get();
    si.hStdError = merged ? out_child.get() : err_child.get();
    PROCESS_INFORMATION pi{};
    if (!start_program(command, si, pi, CREATE_NO_WINDOW)) {
        result.err = "(the program could not be started: error " + std::to_string(GetLastError()) + ")";
        ADD_FAILURE() << narrow(command) << ": " << result.err;
        return result;
    }
    vd::unique_handle process(pi.hProcess), thread(pi.hThread);
    in_child.reset();
    out_child.reset();
    err_child.reset();
    start_lock.unlock();
    pipe_reader out{out_own.get(), {}}, err{err_own.get(), {}};
    vd::unique_handle out_thread(CreateThread(nullptr, 0, pipe_reader::run, &out, 0, nullptr));
    vd::unique_handle err_thread(merged ? nullptr : CreateThread(nullptr, 0, pipe_reader::run, &err, 0, nullptr));
    if (input) {
        DWORD written = 0;
        if (!input->empty())
            WriteFile(in_own.get(), input->data(), static_cast<DWORD>(input->size()), &written, nullptr);
        in_own.reset();
    }
    if (WaitForSingleObject(process.get(), timeout_ms) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 0xDEAD);
        ADD_FAILURE() << narrow(command) << ": the program did not end within " << timeout_ms << " ms";
    }
    if (out_thread) WaitForSingleObject(out_thread.get(), INFINITE);
    if (err_thread) WaitForSingleObject(err_thread.get(), INFINITE);
    GetExitCodeProcess(process.get(), &result.exit_code);
    result.out = std::move(out.text);
    result.err = std::move(err.text);
    return result;
}

}  // namespace testing_support
