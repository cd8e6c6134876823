// trace_bench off|on: the cost of a typical VD_trace::enter (a format and one argument).
//   off: tracing switched off; against formatting the same line into a stack buffer.
//   on:  tracing switched on; lines per second against one write-through WriteFile per line.
// Each measurement is the best of several rounds, both sides taken alternately in the same run.
// Prints "name: value" lines and the peak working set.
#include "vd_handle.h"
#include "vd_trace.h"
#include "vd_win.h"

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr wchar_t k_name[] = L"HX_automation_impl::is_file_encrypted";
constexpr wchar_t k_argument[] = L"C:\\Users\\someone\\Documents\\Quarterly report 2026.docx";
constexpr wchar_t k_switch_key[] = L"Software\\Halvorn\\Telvani\\Logging";

volatile unsigned g_sink = 0;

double now_seconds() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / double(frequency.QuadPart);
}

template <typename F>
double best_seconds_per_call(int calls, int rounds, F&& f) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const double start = now_seconds();
        for (int i = 0; i < calls; ++i) f();
        best = std::min(best, (now_seconds() - start) / calls);
    }
    return best;
}

void set_switch(bool on) {
    vd::unique_hkey key;
    RegCreateKeyExW(HKEY_CURRENT_USER, k_switch_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr);
    if (on) {
        const DWORD one = 1;
        RegSetValueExW(key.get(), L"EnableUserModeTrace", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    } else {
        RegDeleteValueW(key.get(), L"EnableUserModeTrace");
    }
}

// The line that enter writes, formatted once into a stack buffer.
void stack_format() {
    wchar_t buffer[256];
    const int n = _snwprintf(buffer, 256, L"P:%4d,T:%4d %s[%d](%s)\n", static_cast<int>(GetCurrentProcessId()),
                             static_cast<int>(GetCurrentThreadId()), k_name, 0, k_argument);
    g_sink = g_sink + static_cast<unsigned>(n) + buffer[n / 2];
}

void traced_enter() { VD_trace::enter(k_name, 0, L"%s", k_argument); }

unsigned long long peak_bytes() {
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    return memory.PeakWorkingSetSize;
}

std::wstring trace_file() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + L"TraceFile.vd";
}

int bench_off() {
    set_switch(false);
    traced_enter();  // the first call reads the switch
    double floor = 1e30, traced = 1e30;
    for (int round = 0; round < 7; ++round) {
        floor = std::min(floor, best_seconds_per_call(200000, 1, stack_format));
        traced = std::min(traced, best_seconds_per_call(200000, 1, traced_enter));
    }
    printf("off_stack_format_ns: %.1f\n", floor * 1e9);
    printf("off_enter_ns: %.1f\n", traced * 1e9);
    printf("off_ratio: %.3f\n", traced / floor);
    printf("peak_bytes: %llu\n", peak_bytes());
    return 0;
}

int bench_on() {
    set_switch(true);
    DeleteFileW(trace_file().c_str());
    const int lines = 3000;
    // The floor: the same bytes, one write-through WriteFile per line into a file kept open.
    const std::wstring floor_path = trace_file() + L".floor";
    wchar_t line[256];
    const int n = _snwprintf(line, 256, L"00:00:00 [%d] P:%4d,T:%4d %s[%d](%s)\n", static_cast<int>(GetCurrentProcessId()),
                             static_cast<int>(GetCurrentProcessId()), static_cast<int>(GetCurrentThreadId()), k_name, 0,
                             k_argument);
    double floor = 1e30, traced = 1e30;
    for (int round = 0; round < 3; ++round) {
        {
            vd::unique_file file(CreateFileW(floor_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
            if (!file) return 1;
            floor = std::min(floor, best_seconds_per_call(lines, 1, [&] {
                                 DWORD written = 0;
                                 WriteFile(file.get(), line, static_cast<DWORD>(n * sizeof(wchar_t)), &written, nullptr);
                             }));
        }
        traced = std::min(traced, best_seconds_per_call(lines, 1, traced_enter));
    }
    DeleteFileW(floor_path.c_str());
    DeleteFileW(trace_file().c_str());
    set_switch(false);
    printf("on_floor_lines_per_second: %.0f\n", 1.0 / floor);
    printf("on_enter_lines_per_second: %.0f\n", 1.0 / traced);
    printf("on_ratio: %.3f\n", traced / floor);
    printf("peak_bytes: %llu\n", peak_bytes());
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && wcscmp(argv[1], L"off") == 0) return bench_off();
    if (argc == 2 && wcscmp(argv[1], L"on") == 0) return bench_on();
    fwprintf(stderr, L"usage: trace_bench off|on\n");
    return 2;
}
