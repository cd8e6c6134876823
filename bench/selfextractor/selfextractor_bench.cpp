// One phase per run, so that each phase's peak memory is its own:
//   gen DIR FILES MIB           a tree of FILES files totalling MIB MiB (text-like and random content)
//   gen-one FILE MIB            one file of MIB MiB
//   floor SOURCE OUT            the plain loop: every file read in 64 KiB chunks, each compressed (zlib, one
//                               call) and encrypted (the crypto library), written to one output file
//   build SOURCE TARGET PW      the module's build task (stub, records, info block); also prints where its
//                               time went ("breakdown: ...")
//   extract EXE OUT PW          the self-extractor run as a program; the peak is the stub's own
//   gen-entries EXE N PW        a self-extractor of N entries side by side in one folder (folders and
//                               files of a few bytes), written record by record with the file manager
// Timed phases print "seconds: S" and "peak_bytes: N" (the peak working set).
#include "crypto_lib.h"
#include "hx_se_encrypt_task.h"
#include "hx_se_file_manager.h"
#include "vd_handle.h"
#include "vd_win.h"

#include <psapi.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double now() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / double(f.QuadPart);
}

void report(double seconds, SIZE_T peak) {
    printf("seconds: %.6f\npeak_bytes: %llu\n", seconds, static_cast<unsigned long long>(peak));
}

SIZE_T own_peak() {
    PROCESS_MEMORY_COUNTERS m{};
    GetProcessMemoryInfo(GetCurrentProcess(), &m, sizeof m);
    return m.PeakWorkingSetSize;
}

bool write_all(HANDLE f, const void* p, DWORD n) {
    DWORD put = 0;
    return WriteFile(f, p, n, &put, nullptr) && put == n;
}

// Content of file i: log-like text for even files, noise for odd ones.
void fill(std::vector<char>& buffer, size_t i, uint32_t& state) {
    for (size_t k = 0; k < buffer.size(); ++k) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        buffer[k] = (i % 2) ? static_cast<char>(state) : " 0123456789abcdefghij:\r\n"[state % 24];
    }
}

int gen(const std::wstring& dir, size_t files, size_t mib) {
    CreateDirectoryW(dir.c_str(), nullptr);
    const size_t total = mib << 20;
    uint32_t state = 2463534242u;
    // Sizes rise geometrically, so that most files are small and a few are large, as in a real tree.
    std::vector<double> weights(files);
    double sum = 0;
    for (size_t i = 0; i < files; ++i) sum += (weights[i] = 1.0 + double(i % 97) * double(i % 97) / 50.0);
    std::vector<char> buffer;
    for (size_t i = 0; i < files; ++i) {
        std::wstring sub = dir + L"\\d" + std::to_wstring(i % 40);
        if (i % 200 == 199) sub += L"\\deeper";
        CreateDirectoryW((dir + L"\\d" + std::to_wstring(i % 40)).c_str(), nullptr);
        CreateDirectoryW(sub.c_str(), nullptr);
        buffer.resize(static_cast<size_t>(double(total) * weights[i] / sum));
        fill(buffer, i, state);
        vd::unique_file f(CreateFileW((sub + L"\\f" + std::to_wstring(i) + L".dat").c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, 0, nullptr));
        if (!f || !write_all(f.get(), buffer.data(), static_cast<DWORD>(buffer.size()))) return 1;
    }
    return 0;
}

int gen_one(const std::wstring& file, size_t mib) {
    vd::unique_file f(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!f) return 1;
    std::vector<char> buffer(1 << 20);
    uint32_t state = 88172645u;
    for (size_t i = 0; i < mib; ++i) {
        fill(buffer, i, state);
        if (!write_all(f.get(), buffer.data(), static_cast<DWORD>(buffer.size()))) return 1;
    }
    return 0;
}

// The floor: what any build must do at least, with the same zlib and crypto library.
struct floor_state {
    HANDLE out;
    std::vector<uint8_t> in = std::vector<uint8_t>(65536);
    std::vector<uint8_t> packed = std::vector<uint8_t>(compressBound(65536));
    uint8_t key[32] = {1, 2, 3};
    uint8_t iv[32] = {4, 5, 6};
};

bool floor_file(floor_state& s, const std::wstring& path) {
    vd::unique_file f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!f) return false;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(f.get(), s.in.data(), 65536, &got, nullptr)) return false;
        if (got == 0) return true;
        uLongf n = static_cast<uLongf>(s.packed.size());
        if (compress(s.packed.data(), &n, s.in.data(), got) != Z_OK) return false;
        if (!Crypto_lib::lib_encrypt_buffer(s.key, s.iv, s.packed.data(), static_cast<uint32_t>(n))) return false;
        if (!write_all(s.out, s.packed.data(), static_cast<DWORD>(n))) return false;
    }
}

bool floor_walk(floor_state& s, const std::wstring& dir) {
    WIN32_FIND_DATAW fd;
    vd::unique_find find(FindFirstFileW((dir + L"\\*").c_str(), &fd));
    if (!find) return floor_file(s, dir);
    do {
        const std::wstring n = fd.cFileName;
        if (n == L"." || n == L"..") continue;
        const std::wstring child = dir + L"\\" + n;
        if (!((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? floor_walk(s, child) : floor_file(s, child)))
            return false;
    } while (FindNextFileW(find.get(), &fd));
    return true;
}

int floor(const std::wstring& source, const std::wstring& out) {
    Crypto_lib::init_crypto_lib();
    const double t0 = now();
    vd::unique_file f(CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    floor_state s{f.get()};
    if (!f || !floor_walk(s, source)) return 1;
    f.reset();
    report(now() - t0, own_peak());
    return 0;
}

int build(const std::wstring& source, const std::wstring& target, const std::wstring& password) {
    CoInitialize(nullptr);
    const std::wstring stub = L"C:\\Program Files\\Qorlex\\QorlexSelfExtractorStub.exe";
    HX_se_initialize_encryption(stub.c_str());
    Crypto_lib::init_crypto_lib();
    const double t0 = now();
    auto task = HX_se_encrypt_task::get_instance(source.c_str(), target.c_str(), password.c_str());
    if (!task || !task->start()) return 1;
    task->wait();
    if (task->is_stopped()) return 1;
    const double seconds = now() - t0;
    const HX_se_build_timing& t = task->timing();
    // Each phase summed over the threads that did it; compression over the workers.
    printf("breakdown: scan %.3f s (tag queries %.3f s over its threads), archive key %.3f s, stub %.3f s, "
           "archiving %.3f s (reading %.3f s, compression and encryption %.3f s over %u workers, writing %.3f s, "
           "reader waiting for the workers %.3f s and for files opened ahead %.3f s)\n",
           t.seconds(HX_se_build_timing::scan), t.seconds(HX_se_build_timing::tag_queries),
           t.seconds(HX_se_build_timing::key), t.seconds(HX_se_build_timing::stub),
           t.seconds(HX_se_build_timing::archiving), t.seconds(HX_se_build_timing::reading),
           t.seconds(HX_se_build_timing::compression), t.workers, t.seconds(HX_se_build_timing::writing),
           t.seconds(HX_se_build_timing::waiting), t.seconds(HX_se_build_timing::opening));
    task.reset();
    report(seconds, own_peak());
    CoUninitialize();
    return 0;
}

int extract(const std::wstring& exe, const std::wstring& out, const std::wstring& password) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0)) return 1;
    vd::unique_handle read_end(r), write_end(w);
    SetHandleInformation(w, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = r;
    si.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = L"\"" + exe + L"\" --password-stdin --quiet --to \"" + out + L"\"";
    PROCESS_INFORMATION pi{};
    const double t0 = now();
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 1;
    vd::unique_handle process(pi.hProcess), thread(pi.hThread);
    read_end.reset();
    int n = WideCharToMultiByte(CP_UTF8, 0, password.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string line(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, password.c_str(), -1, line.data(), n, nullptr, nullptr);
    line.back() = '\n';
    write_all(write_end.get(), line.data(), static_cast<DWORD>(line.size()));
    write_end.reset();
    // Sampled while it runs: an ended process has no memory counters left to ask.
    SIZE_T peak = 0;
    do {
        PROCESS_MEMORY_COUNTERS m{};
        if (GetProcessMemoryInfo(process.get(), &m, sizeof m) && m.PeakWorkingSetSize > peak) peak = m.PeakWorkingSetSize;
    } while (WaitForSingleObject(process.get(), 5) == WAIT_TIMEOUT);
    const double seconds = now() - t0;
    DWORD code = 1;
    GetExitCodeProcess(process.get(), &code);
    if (code != 0) return 1;
    report(seconds, peak);
    return 0;
}

// Entries scaling: the archive of a source folder "e" holding N - 1 entries, two in three of them folders.
int gen_entries(const std::wstring& exe, size_t entries, const std::wstring& password) {
    CoInitialize(nullptr);
    Crypto_lib::init_crypto_lib();
    HX_se_file_manager archive(exe.c_str());
    HX_se_info info;
    if (!info.update_salt() || !info.update_checksum(password.c_str())) return 1;
    auto cipher = info.create_cipher(password.c_str(), HX_se_cipher::mode_encrypt);
    if (!cipher || !archive.clear() || !archive.append(L"C:\\Program Files\\Qorlex\\QorlexSelfExtractorStub.exe"))
        return 1;
    info.set_data_start_file_offset(archive.get_size());
    const uint8_t text[] = "entry";
    for (size_t i = 0; i < entries; ++i) {
        const bool folder = i == 0 || i % 3 != 0;
        HX_se_data record(i == 0 ? VD_string(L"\\e") : VD_stringf(folder ? L"\\e\\d%06u" : L"\\e\\f%06u.txt", static_cast<unsigned>(i)), 0);
        if (folder) {
            record.set_dir(true);
            record.set_attributes(FILE_ATTRIBUTE_DIRECTORY);
        } else {
            record.set_bytes(text, sizeof text - 1);
            record.set_attributes(FILE_ATTRIBUTE_ARCHIVE);
            record.set_last(true);
        }
        if (!archive.append_record(record, cipher.get())) return 1;
    }
    info.set_data_end_file_offset(archive.get_size());
    if (!archive.write_info(info)) return 1;
    CoUninitialize();
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::vector<std::wstring> a(argv + 1, argv + argc);
    if (a.size() == 3 && a[0] == L"gen-one") return gen_one(a[1], std::wcstoul(a[2].c_str(), nullptr, 10));
    if (a.size() == 4 && a[0] == L"gen") return gen(a[1], std::wcstoul(a[2].c_str(), nullptr, 10), std::wcstoul(a[3].c_str(), nullptr, 10));
    if (a.size() == 3 && a[0] == L"floor") return floor(a[1], a[2]);
    if (a.size() == 4 && a[0] == L"build") return build(a[1], a[2], a[3]);
    if (a.size() == 4 && a[0] == L"extract") return extract(a[1], a[2], a[3]);
    if (a.size() == 4 && a[0] == L"gen-entries") return gen_entries(a[1], std::wcstoul(a[2].c_str(), nullptr, 10), a[3]);
    fprintf(stderr, "usage: selfextractor_bench gen DIR FILES MIB | gen-one FILE MIB | floor SRC OUT | "
                    "build SRC TARGET PW | extract EXE OUT PW | gen-entries EXE N PW\n");
    return 2;
}
