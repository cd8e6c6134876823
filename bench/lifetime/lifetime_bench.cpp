// lifetime_bench CYCLES [WARMUP [pinned]]: each cycle is one thread that initialises COM, creates the
// automation object (HX_automation_ex5_i), releases it and uninitialises COM, after which COM unloads the
// module. "pinned" keeps the module loaded (the host loads it once itself), so that only the threads
// come and go.
// The host's private memory is taken after the warm-up cycles (which load what COM itself keeps) and
// after the measured ones. Prints "name: value" lines.
#include "hx_identifiers.h"
#include "vd_handle.h"

#include <psapi.h>

#include <cstdio>
#include <cwchar>

namespace {

struct cycle_result {
    HRESULT created = E_PENDING;
    bool unloaded = false;
};

DWORD WINAPI one_cycle(void* parameter) {
    auto* r = static_cast<cycle_result*>(parameter);
    if (FAILED(CoInitialize(nullptr))) return 1;
    {
        vd::com_ptr<IUnknown> object;
        r->created = CoCreateInstance(CLSID_HxAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_HX_automation_ex5_i,
                                      object.put_void());
    }
    CoUninitialize();
    r->unloaded = GetModuleHandleW(L"QorlexAutomation.dll") == nullptr;
    return 0;
}

// False when a cycle failed (its number and result are printed).
bool run_cycles(long long count, long long& unloaded) {
    for (long long i = 0; i < count; ++i) {
        cycle_result r;
        vd::unique_handle thread(CreateThread(nullptr, 0, one_cycle, &r, 0, nullptr));
        DWORD code = 1;
        if (!thread || WaitForSingleObject(thread.get(), 60000) != WAIT_OBJECT_0 ||
            !GetExitCodeThread(thread.get(), &code) || code != 0 || r.created != S_OK) {
            printf("failed_cycle: %lld (hr %08lX)\n", i, static_cast<unsigned long>(r.created));
            return false;
        }
        if (r.unloaded) ++unloaded;
    }
    return true;
}

unsigned long long peak_working_set() {
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    return memory.PeakWorkingSetSize;
}

unsigned long long private_bytes() {
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory);
    // The commit charge of the process; Windows documents PrivateUsage as the same figure, and Wine fills
    // only PagefileUsage.
    return memory.PrivateUsage ? memory.PrivateUsage : memory.PagefileUsage;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const long long cycles = argc > 1 ? _wtoi64(argv[1]) : 100000;
    const long long warmup = argc > 2 ? _wtoi64(argv[2]) : 200;
    const bool pinned = argc > 3 && wcscmp(argv[3], L"pinned") == 0;
    if (pinned) {
        // Loaded once from where COM finds it, and never freed.
        wchar_t path[MAX_PATH] = L"";
        LONG size = sizeof path;
        if (RegQueryValueW(HKEY_CLASSES_ROOT, L"CLSID\\{714E7652-3A1D-4299-8ACB-2A4A99D34101}\\InprocServer32", path,
                           &size) != ERROR_SUCCESS ||
            !LoadLibraryW(path)) {
            printf("pinning failed\n");
            return 1;
        }
    }
    long long unloaded = 0;
    if (!run_cycles(warmup, unloaded)) return 1;
    const unsigned long long before = private_bytes();
    unloaded = 0;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const bool ok = run_cycles(cycles, unloaded);
    QueryPerformanceCounter(&end);
    const unsigned long long after = private_bytes();
    const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    printf("cycles: %lld\n", cycles);
    printf("unloaded: %lld\n", unloaded);
    printf("alive: %d\n", ok ? 1 : 0);
    printf("private_before_bytes: %llu\n", before);
    printf("private_after_bytes: %llu\n", after);
    printf("peak_bytes: %llu\n", peak_working_set());
    printf("seconds: %.3f\n", seconds);
    printf("us_per_cycle: %.1f\n", cycles ? seconds * 1e6 / static_cast<double>(cycles) : 0.0);
    return ok ? 0 : 1;
}
