#include "vd_console.h"

#include "vd_string.h"
#include "vd_win.h"

#include <vector>

namespace vd::console {

namespace {

bool is_console(HANDLE h) {
    DWORD mode = 0;
    // GetConsoleMode fails for files and pipes, so its result is the test.
    return h != INVALID_HANDLE_VALUE && h && GetConsoleMode(h, &mode);
}

void write_to(DWORD which, const std::wstring& text) {
    HANDLE h = GetStdHandle(which);
    if (h == INVALID_HANDLE_VALUE || !h || text.empty()) return;
    DWORD done = 0;
    if (is_console(h)) {
        WriteConsoleW(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
        return;
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    if (n <= 0) return;
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), n, nullptr, nullptr);
    WriteFile(h, utf8.data(), static_cast<DWORD>(utf8.size()), &done, nullptr);
}

template <typename Text>
void strip_line_end(Text& s) {
    while (!s.empty() && (s.back() == L'\n' || s.back() == L'\r')) s.pop_back();
}

// Reads byte by byte up to a line feed, so that nothing behind the line is consumed.
template <typename Text>
bool read_pipe_line(HANDLE h, Text& line) {
    vd::secret_narrow bytes;  // the line may be a password
    bool any = false;
    for (;;) {
        char c = 0;
        DWORD got = 0;
        if (!ReadFile(h, &c, 1, &got, nullptr) || got == 0) break;
        any = true;
        if (c == '\n') break;
        bytes += c;
    }
    if (!any) return false;
    const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    line.assign(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), line.data(), n);
    strip_line_end(line);
    return true;
}

template <typename Text>
bool read_console_line(HANDLE h, Text& line, bool echo) {
    DWORD mode = 0;
    GetConsoleMode(h, &mode);
    if (!echo) SetConsoleMode(h, mode & ~ENABLE_ECHO_INPUT);
    std::vector<wchar_t, vd::zeroing_allocator<wchar_t>> buffer(1024);
    DWORD got = 0;
    const BOOL ok = ReadConsoleW(h, buffer.data(), static_cast<DWORD>(buffer.size() - 1), &got, nullptr);
    if (!echo) {
        SetConsoleMode(h, mode);
        write_err(L"\n");
    }
    if (ok) line.assign(buffer.data(), got);
    if (!ok) return false;
    strip_line_end(line);
    return true;
}

}  // namespace

void write_out(const std::wstring& text) { write_to(STD_OUTPUT_HANDLE, text); }
void write_err(const std::wstring& text) { write_to(STD_ERROR_HANDLE, text); }

template <typename Text>
bool read_line_into(Text& line, bool echo) {
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    if (h == INVALID_HANDLE_VALUE || !h) return false;
    return is_console(h) ? read_console_line(h, line, echo) : read_pipe_line(h, line);
}

bool read_line(std::wstring& line, bool echo) { return read_line_into(line, echo); }
bool read_line(vd::secret_string& line, bool echo) { return read_line_into(line, echo); }

}  // namespace vd::console
