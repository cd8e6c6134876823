// One phase of the XML benchmark per process, so that each peak working set is that phase's own:
//   xml_bench save MIB FILE   builds a document whose one element holds MIB MiB of Base64 characters
//                             and saves it to FILE
//   xml_bench load MIB FILE   loads FILE and checks the element's text
//   xml_bench copy MIB FILE   reads FILE whole and writes the bytes to FILE.copy: the floor
// Prints "seconds: S", "base_bytes: N" (working set before the timed part) and "peak_bytes: N" (the
// largest working set seen during it).
#include "vd_handle.h"
#include "vd_win.h"
#include "vd_xml.h"

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

size_t working_set() {
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    return memory.WorkingSetSize;
}

// Samples the working set every millisecond while a phase runs and keeps the largest value: the
// process-wide peak would also count the setup before the phase.
class peak_sampler {
public:
    peak_sampler() : thread_(CreateThread(nullptr, 0, run, this, 0, nullptr)) {}
    size_t stop() {
        stop_ = 1;
        WaitForSingleObject(thread_.get(), INFINITE);
        return std::max(peak_, working_set());
    }

private:
    static DWORD WINAPI run(void* self) {
        auto* me = static_cast<peak_sampler*>(self);
        while (!me->stop_) {
            me->peak_ = std::max(me->peak_, working_set());
            Sleep(1);
        }
        return 0;
    }
    volatile LONG stop_ = 0;
    size_t peak_ = 0;
    vd::unique_handle thread_;
};

double now() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return double(counter.QuadPart) / double(frequency.QuadPart);
}

std::wstring base64_text(size_t count) {
    static const wchar_t alphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::wstring text(count, L'A');
    unsigned state = 12345;
    for (wchar_t& c : text) {
        state = state * 1103515245u + 12345u;
        c = alphabet[(state >> 16) & 63];
    }
    return text;
}

bool copy_file(const wchar_t* from, const std::wstring& to) {
    vd::unique_file in(CreateFileW(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    LARGE_INTEGER size{};
    if (!in || !GetFileSizeEx(in.get(), &size)) return false;
    std::vector<unsigned char> bytes(static_cast<size_t>(size.QuadPart));
    for (size_t done = 0; done < bytes.size();) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 26));
        if (!ReadFile(in.get(), bytes.data() + done, want, &got, nullptr) || !got) return false;
        done += got;
    }
    vd::unique_file out(CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return false;
    for (size_t done = 0; done < bytes.size();) {
        DWORD put = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 26));
        if (!WriteFile(out.get(), bytes.data() + done, want, &put, nullptr) || !put) return false;
        done += put;
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        fwprintf(stderr, L"usage: xml_bench save|load|copy MIB FILE\n");
        return 2;
    }
    const std::wstring mode = argv[1];
    const size_t count = static_cast<size_t>(_wtoi(argv[2])) << 20;
    const wchar_t* file = argv[3];
    VD_xml_doc* doc = create_xml_doc();
    bool ok = false;
    size_t base = 0;
    size_t peak = 0;
    double seconds = 0;
    if (mode == L"save") {
        doc->create();
        VD_xml_node* element = doc->get_root()->add_child(L"attachment")->add_child(L"body");
        {
            const std::wstring text = base64_text(count);
            element->set_value(text.c_str());
        }
        base = working_set();
        peak_sampler sampler;
        const double start = now();
        ok = doc->save_file(file) == 1;
        seconds = now() - start;
        peak = sampler.stop();
    } else if (mode == L"load") {
        base = working_set();
        peak_sampler sampler;
        const double start = now();
        ok = doc->load_file(file) == 1;
        seconds = now() - start;
        peak = sampler.stop();
        VD_xml_node* body = ok ? doc->get_root()->select_path(L"attachment/body") : nullptr;
        ok = body && wcslen(body->get_value()) == count;
    } else if (mode == L"copy") {
        base = working_set();
        peak_sampler sampler;
        const double start = now();
        ok = copy_file(file, std::wstring(file) + L".copy");
        seconds = now() - start;
        peak = sampler.stop();
    }
    doc->release();
    if (!ok) {
        fwprintf(stderr, L"xml_bench %ls failed\n", argv[1]);
        return 1;
    }
    printf("seconds: %.6f\nbase_bytes: %llu\npeak_bytes: %llu\n", seconds, static_cast<unsigned long long>(base),
           static_cast<unsigned long long>(peak));
    return 0;
}
