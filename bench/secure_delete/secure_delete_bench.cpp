// Deletes the file named on the command line with VD_secure_delete and prints the seconds the call
// took and the process's peak working set: "seconds: S" and "peak_bytes: N".
#include "vd_secure_delete.h"
#include "vd_win.h"

#include <psapi.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        fwprintf(stderr, L"usage: secure_delete_bench FILE\n");
        return 2;
    }
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const bool ok = VD_secure_delete::secure_delete(argv[1], nullptr);
    QueryPerformanceCounter(&end);
    if (!ok) {
        fwprintf(stderr, L"secure_delete failed: %lu\n", GetLastError());
        return 1;
    }
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    printf("seconds: %.6f\npeak_bytes: %llu\n", double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart),
           static_cast<unsigned long long>(memory.PeakWorkingSetSize));
    return 0;
}
