// The encryption-state queries of HxAutomation through COM, per call, against the floor of a file system
// in the same run. One phase per run:
//   gen DIR COUNT      COUNT files in folders of 50 under DIR, as on a disk: mostly plain text, one in ten
//                      of a protected kind (self-extractor, attachment, key store and, on the protected
//                      volume, a file encrypted by the driver); the kind is in the first letter of the name
//   time DIR ROUNDS    for every file: the floor (open, read the first 512 bytes and the last 16, close),
//                      the conforming floor (the floor and the steps every query call takes whatever the
//                      module does: a nested OLE initialisation, the existence test, the driver library's
//                      interface created, asked for the file's key and released, the drive type of the
//                      file's root, and the removable-media control code on an open of the file that
//                      asks for no access rights) and each query; prints
//                      "NAME: MICROSECONDS" per call, the median over ROUNDS rounds, and checks every
//                      answer against the kind of the file
//   count DIR          one call of each query on the first plain file, between OutputDebugStringA marks
//                      ("qorlex-bench begin NAME" / "qorlex-bench end"), for Wine's relay log
// The core store with the bench's key comes from QORLEX_CORE_STORE, as for the driver library.
#include "hx_driver_library.h"
#include "hx_identifiers.h"
#include "qorlex_automation.h"
#include "vd_handle.h"
#include "vd_win.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// {5AC0FFEE-0022-4D5A-8E12-57A7E5C0FFEE}: the bench store's key.
constexpr GUID k_key = {0x5AC0FFEE, 0x0022, 0x4D5A, {0x8E, 0x12, 0x57, 0xA7, 0xE5, 0xC0, 0xFF, 0xEE}};

double now() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / double(f.QuadPart);
}

std::string utf16(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

const std::string k_magic("WTPXMAGIC010702\0", 16);
const std::string k_attachment =
    utf16(L"\xFEFF<?xml version=\"1.0\"?>\r\n<Attachment version=\"1.0\">\r\n  <Header>\r\n  </Header>\r\n</Attachment>\r\n");
const std::string k_keystore = utf16(L"\xFEFF<?xml version=\"1.0\"?>\r\n<KeyStore>\r\n</KeyStore>\r\n");

bool write_file(const std::wstring& path, const std::string& content) {
    vd::unique_file f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD put = 0;
    return f && WriteFile(f.get(), content.data(), static_cast<DWORD>(content.size()), &put, nullptr) &&
           put == content.size();
}

std::string text_of(size_t i) {
    std::string s;
    const size_t n = 600 + (i * 7919) % 3500;
    for (size_t k = 0; s.size() < n; ++k) s += "line " + std::to_string(i) + ":" + std::to_string(k) + " of a plain file\r\n";
    return s;
}

// The kind of file i: its first letter and the state the queries answer for it.
struct kind {
    wchar_t letter;
    const wchar_t* extension;
    DWORD state;
};
constexpr kind k_plain{L'p', L".txt", 0}, k_sfx{L's', L".exe", 3}, k_vda{L'a', L".vda", 2}, k_store{L'k', L".xml", 4},
    k_driver{L'e', L".txt", 1};

kind kind_of(size_t i, bool volume) {
    switch (i % 40) {
    case 3: return k_sfx;
    case 13: return k_vda;
    case 23: return k_store;
    case 33: return volume ? k_driver : k_plain;
    default: return k_plain;
    }
}

kind kind_of_name(const std::wstring& name) {
    for (const kind& k : {k_plain, k_sfx, k_vda, k_store, k_driver})
        if (name[0] == k.letter) return k;
    return k_plain;
}

bool on_volume(const std::wstring& dir) {
    const wchar_t* volume = _wgetenv(L"QORLEX_VOLUME");
    return volume && *volume && _wcsnicmp(dir.c_str(), volume, 2) == 0;
}

int gen(const std::wstring& dir, size_t count) {
    CreateDirectoryW(dir.c_str(), nullptr);
    const bool volume = on_volume(dir);
    vd::com_ptr<HX_driver_library_i> driver;
    if (volume && FAILED(CoCreateInstance(CLSID_HX_driver_library, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_HX_driver_library_i, driver.put_void()))) {
        fprintf(stderr, "gen: no driver library\n");
        return 1;
    }
    for (size_t i = 0; i < count; ++i) {
        const kind k = kind_of(i, volume);
        const std::wstring folder = dir + L"\\d" + std::to_wstring(i / 50);
        if (i % 50 == 0) CreateDirectoryW(folder.c_str(), nullptr);
        const std::wstring path = folder + L"\\" + k.letter + std::to_wstring(i) + k.extension;
        std::string content = text_of(i);
        if (k.letter == L's') content += k_magic;
        if (k.letter == L'a') content = k_attachment;
        if (k.letter == L'k') content = k_keystore;
        if (k.letter == L'e') {
            HX_key_id_record record{};
            record.set = 1;
            record.guid = k_key;
            if (driver->set_new_file_key((path + L"\uECF7").c_str(), &record) != S_OK) {
                fprintf(stderr, "gen: the volume refused the key\n");
                return 1;
            }
        }
        if (!write_file(path, content)) {
            fprintf(stderr, "gen: cannot write %ls\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

// The files under DIR and its folders, as paths relative to DIR, in a fixed order.
void collect(const std::wstring& dir, const std::wstring& prefix, std::vector<std::wstring>& names) {
    WIN32_FIND_DATAW fd;
    vd::unique_find find(FindFirstFileW((dir + L"\\*").c_str(), &fd));
    if (!find) return;
    do {
        const std::wstring n = fd.cFileName;
        if (n == L"." || n == L"..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            collect(dir + L"\\" + n, prefix + n + L"\\", names);
        else
            names.push_back(prefix + n);
    } while (FindNextFileW(find.get(), &fd));
}

std::vector<std::wstring> files_of(const std::wstring& dir) {
    std::vector<std::wstring> names;
    collect(dir, L"", names);
    std::sort(names.begin(), names.end());
    return names;
}

std::wstring file_name(const std::wstring& relative) { return relative.substr(relative.rfind(L'\\') + 1); }

// The floor: what any answer about a file's content costs at least.
bool floor_call(const wchar_t* path) {
    vd::unique_file f(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!f) return false;
    char head[512], tail[16];
    DWORD got = 0;
    if (!ReadFile(f.get(), head, sizeof head, &got, nullptr)) return false;
    LARGE_INTEGER back{};
    back.QuadPart = -16;
    if (!SetFilePointerEx(f.get(), back, nullptr, FILE_END)) return false;
    return ReadFile(f.get(), tail, sizeof tail, &got, nullptr) != FALSE;
}

// The root of a full path ("C:\\"), for its drive type.
std::wstring root_of(const wchar_t* path) {
    const std::wstring p(path);
    return p.size() >= 3 && p[1] == L':' ? p.substr(0, 3) : std::wstring();
}

// The removable-media question in the cheapest form a call can ask it: on a fixed or removable drive
// every call opens something for it, the file itself (no access rights, backup semantics) or, asked in
// the other order, the volume's device.
bool removable_media_step(const wchar_t* path) {
    vd::unique_file f(CreateFileW(path, 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!f) return false;
    DWORD returned = 0;
    DeviceIoControl(f.get(), 0x88872000, nullptr, 0, nullptr, 0, &returned, nullptr);  // fails where no driver answers
    return true;
}

// The conforming floor: the floor and the steps the query calls must take on top of it.
bool conforming_floor_call(const wchar_t* path) {
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return false;
    const vd::ole_init ole;
    vd::com_ptr<HX_driver_library_i> driver;
    if (FAILED(CoCreateInstance(CLSID_HX_driver_library, nullptr, CLSCTX_INPROC_SERVER, IID_HX_driver_library_i,
                                driver.put_void())))
        return false;
    if (GetDriveTypeW(root_of(path).c_str()) == DRIVE_NO_ROOT_DIR) return false;
    HX_key_id_record* record = nullptr;
    driver->get_file_key(path, &record);
    if (record) driver->free_key_record(record);
    return removable_media_step(path) && floor_call(path);
}

struct query {
    const char* name;
    // Answers whether the result and out values are those of the file's kind.
    std::function<bool(const wchar_t* path, const kind& k)> call;
};

std::vector<query> queries(HX_automation_ex5_i* automation) {
    auto expect = [](HRESULT hr, DWORD state, const kind& k) {
        const bool right = state == k.state && hr == (k.state ? S_OK : S_FALSE);
        if (!right) fprintf(stderr, "answer 0x%08lX, state %lu, expected %lu\n", static_cast<unsigned long>(hr),
                            static_cast<unsigned long>(state), static_cast<unsigned long>(k.state));
        return right;
    };
    return {
        {"is_file_encrypted with key id",
         [=](const wchar_t* path, const kind& k) {
             DWORD state = 99;
             GUID id = GUID_NULL;
             const HRESULT hr = automation->is_file_encrypted(path, &state, &id);
             return expect(hr, state, k) && (k.state != 1 || id == k_key);
         }},
        {"is_file_encrypted",
         [=](const wchar_t* path, const kind& k) {
             DWORD state = 99;
             const HRESULT hr = automation->is_file_encrypted(path, &state, nullptr);
             return expect(hr, state, k);
         }},
        {"is_path_encrypted",
         [=](const wchar_t* path, const kind& k) {
             DWORD state = 99;
             GUID id = GUID_NULL;
             const HRESULT hr = automation->is_path_encrypted(path, &state, &id);
             return expect(hr, state, k) && (k.state != 1 || id == k_key);
         }},
        {"is_encrypted_by_driver",
         [=](const wchar_t* path, const kind& k) {
             return automation->is_encrypted_by_driver(path) == (k.state == 1 ? S_OK : S_FALSE);
         }},
        {"is_file_encrypted_by_handle",
         [=](const wchar_t* path, const kind& k) {
             vd::unique_file f(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
             DWORD state = 99;
             GUID id = GUID_NULL;
             if (!f) return false;
             const HRESULT hr = automation->is_file_encrypted_by_handle(f.get(), &state, &id);
             return expect(hr, state, k) && (k.state != 1 || id == k_key);
         }},
    };
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Microseconds per call of `call` over every file; false in `ok` when an answer was wrong.
double per_call(const std::vector<std::wstring>& paths, const std::function<bool(const wchar_t*, size_t)>& call,
                bool& ok) {
    const double start = now();
    for (size_t i = 0; i < paths.size(); ++i)
        if (!call(paths[i].c_str(), i)) ok = false;
    return (now() - start) * 1e6 / double(paths.size());
}

int time_queries(HX_automation_ex5_i* automation, const std::wstring& dir, int rounds) {
    const std::vector<std::wstring> names = files_of(dir);
    if (names.empty()) return 1;
    std::vector<std::wstring> paths;
    std::vector<kind> kinds;
    for (const auto& n : names) {
        paths.push_back(dir + L"\\" + n);
        kinds.push_back(kind_of_name(file_name(n)));
    }
    const std::vector<query> qs = queries(automation);
    std::vector<double> floor_times, conforming_times;
    std::vector<std::vector<double>> times(qs.size());
    bool ok = true;
    for (int r = 0; r < rounds; ++r) {
        floor_times.push_back(per_call(paths, [](const wchar_t* p, size_t) { return floor_call(p); }, ok));
        conforming_times.push_back(per_call(paths, [](const wchar_t* p, size_t) { return conforming_floor_call(p); }, ok));
        for (size_t q = 0; q < qs.size(); ++q) {
            bool right = true;
            times[q].push_back(per_call(paths, [&](const wchar_t* p, size_t i) {
                const bool answer = qs[q].call(p, kinds[i]);
                if (!answer && right) fprintf(stderr, "%s: wrong answer for %ls\n", qs[q].name, p);
                return answer;
            }, right));
            if (!right) ok = false;
        }
    }
    printf("files: %zu\nfloor: %.1f\nconforming floor: %.1f\n", paths.size(), median(floor_times), median(conforming_times));
    for (size_t q = 0; q < qs.size(); ++q) printf("%s: %.1f\n", qs[q].name, median(times[q]));
    return ok ? 0 : 3;
}

int count_calls(HX_automation_ex5_i* automation, const std::wstring& dir) {
    const std::vector<std::wstring> names = files_of(dir);
    auto plain = std::find_if(names.begin(), names.end(), [](const std::wstring& n) { return file_name(n)[0] == L'p'; });
    if (plain == names.end()) return 1;
    const std::wstring path = dir + L"\\" + *plain;
    const kind k = kind_of_name(file_name(*plain));
    floor_call(path.c_str());  // warms what the first call would pay once
    for (const query& q : queries(automation)) q.call(path.c_str(), k);
    OutputDebugStringA("qorlex-bench begin floor");
    floor_call(path.c_str());
    OutputDebugStringA("qorlex-bench end");
    for (const query& q : queries(automation)) {
        OutputDebugStringA((std::string("qorlex-bench begin ") + q.name).c_str());
        q.call(path.c_str(), k);
        OutputDebugStringA("qorlex-bench end");
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    const std::wstring phase = argv[1];
    const std::wstring dir = argv[2];
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    int status = 2;
    {
        vd::com_ptr<HX_automation_ex5_i> automation;
        if (FAILED(CoCreateInstance(CLSID_HxAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_HX_automation_ex5_i,
                                    automation.put_void()))) {
            fprintf(stderr, "no HxAutomation\n");
        } else if (phase == L"gen" && argc == 4) {
            status = gen(dir, static_cast<size_t>(_wtoi(argv[3])));
        } else if (phase == L"time" && argc == 4) {
            status = time_queries(automation.get(), dir, _wtoi(argv[3]));
        } else if (phase == L"count") {
            status = count_calls(automation.get(), dir);
        }
    }
    CoUninitialize();
    return status;
}
