// folder_bench gen DIR COUNT      makes DIR with COUNT small files (2 KB each, their own content)
// folder_bench floor DIR COUNT    per file of the first COUNT: copy it to a new name, rename the copy over
//                                 it (the moves an in-place worker makes at the least); prints
//                                 "floor: US" microseconds per file
// folder_bench verify DIR COUNT   checks that every file holds what gen wrote (exit status 1 if not)
// folder_bench steps DIR COUNT    the steps one in-place run takes, each timed alone over the first COUNT
//                                 files: policy reads, the driver interface (created, the file's key, a
//                                 new name announced), the tag service (tags read and written), the
//                                 copy, the moves (aside, into place, the backup removed) and the settling
//                                 of interrupted runs; prints "STEP: US" microseconds per file
#include "hx_core_com.h"
#include "hx_driver_library.h"
#include "hx_interrupted_run.h"
#include "qor_dlp.h"
#include "vd_handle.h"
#include "vd_win.h"

#include <functional>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring file_name(const std::wstring& dir, int i) {
    wchar_t name[32];
    swprintf(name, 32, L"\\file%05d.txt", i);
    return dir + name;
}

std::string content_of(int i) {
    std::string text;
    while (text.size() < 2048) text += "line " + std::to_string(text.size()) + " of file " + std::to_string(i) + "\r\n";
    text.resize(2048);
    return text;
}

bool write_all(const std::wstring& path, const std::string& data) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) && written == data.size();
    CloseHandle(file);
    return ok;
}

bool read_all(const std::wstring& path, std::string& data) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    data.assign(8192, '\0');
    DWORD got = 0;
    const bool ok = ReadFile(file, data.data(), static_cast<DWORD>(data.size()), &got, nullptr);
    CloseHandle(file);
    data.resize(got);
    return ok;
}

int gen(const std::wstring& dir, int count) {
    CreateDirectoryW(dir.c_str(), nullptr);
    for (int i = 0; i < count; ++i)
        if (!write_all(file_name(dir, i), content_of(i))) {
            fwprintf(stderr, L"cannot write %ls: %lu\n", file_name(dir, i).c_str(), GetLastError());
            return 1;
        }
    return 0;
}

int floor_run(const std::wstring& dir, int count) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        const std::wstring file = file_name(dir, i), copy = file + L".floor";
        if (!CopyFileW(file.c_str(), copy.c_str(), TRUE) ||
            !MoveFileExW(copy.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            fwprintf(stderr, L"floor failed on %ls: %lu\n", file.c_str(), GetLastError());
            return 1;
        }
    }
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    wprintf(L"floor: %.1f\n", us / count);
    return 0;
}

int verify(const std::wstring& dir, int count) {
    int wrong = 0;
    for (int i = 0; i < count; ++i) {
        std::string data;
        if (!read_all(file_name(dir, i), data) || data != content_of(i)) ++wrong;
    }
    if (wrong) fwprintf(stderr, L"%d of %d files do not hold their content\n", wrong, count);
    return wrong ? 1 : 0;
}

// The steps of one run, timed one kind at a time over `count` files, each file back as it was after.
int steps(const std::wstring& dir, int count) {
    const std::wstring temp_suffix = L"01\uECF5", backup_suffix = L"01\uECF6";
    HX_core_com core(0);
    vd::com_ptr<HX_driver_library_i> driver;
    if (FAILED(CoCreateInstance(CLSID_HX_driver_library, nullptr, CLSCTX_INPROC_SERVER, IID_HX_driver_library_i,
                                driver.put_void())))
        return 1;
    QOR_dlp dlp;
    const auto timed = [&](const char* name, const std::function<bool(const std::wstring&)>& step) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i)
            if (!step(file_name(dir, i))) {
                fprintf(stderr, "%s failed on file %d: %lu\n", name, i, GetLastError());
                return false;
            }
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        printf("%s: %.1f\n", name, us / count);
        return true;
    };
    const bool ok =
        timed("policy reads", [&](const std::wstring&) {
            BOOL a = FALSE, b = FALSE;
            core.get_policy_value(L"preserve_file_time", &a);
            core.get_policy_value(L"use_secure_delete", &b);
            return true;
        }) &&
        timed("driver interface", [&](const std::wstring& file) {
            vd::com_ptr<HX_driver_library_i> fresh;
            if (FAILED(CoCreateInstance(CLSID_HX_driver_library, nullptr, CLSCTX_INPROC_SERVER, IID_HX_driver_library_i,
                                        fresh.put_void())))
                return false;
            HX_key_id_record* record = nullptr;
            fresh->get_file_key(file.c_str(), &record);
            if (record) fresh->free_key_record(record);
            HX_key_id_record none{};
            return SUCCEEDED(fresh->set_new_file_key((file + temp_suffix + L"\uECF1").c_str(), &none));
        }) &&
        timed("tag service", [&](const std::wstring& file) {
            QOR_dlp_tags tags;
            if (dlp.get_file_tags(file.c_str(), tags) == S_OK) dlp.set_file_tags(file.c_str(), tags);
            return true;
        }) &&
        timed("copy", [&](const std::wstring& file) {
            BOOL cancel = FALSE;
            return CopyFileExW(file.c_str(), (file + temp_suffix).c_str(), nullptr, nullptr, &cancel,
                               COPY_FILE_ALLOW_DECRYPTED_DESTINATION) != FALSE;
        }) &&
        timed("moves", [&](const std::wstring& file) {
            const std::wstring backup = file + backup_suffix;
            return MoveFileW(file.c_str(), backup.c_str()) && MoveFileW((file + temp_suffix).c_str(), file.c_str()) &&
                   DeleteFileW(backup.c_str());
        }) &&
        timed("settle", [&](const std::wstring& file) {
            return HX_interrupted_run(driver.get(), VD_path(file.c_str()), L"folder_bench").settle(false, nullptr);
        });
    return ok ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        fwprintf(stderr, L"usage: folder_bench gen|floor|verify|steps DIR COUNT\n");
        return 2;
    }
    const std::wstring mode = argv[1], dir = argv[2];
    const int count = _wtoi(argv[3]);
    if (count <= 0) return 2;
    if (mode == L"gen") return gen(dir, count);
    if (mode == L"floor") return floor_run(dir, count);
    if (mode == L"verify") return verify(dir, count);
    if (mode == L"steps") {
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
        const int status = steps(dir, count);
        CoUninitialize();
        return status;
    }
    return 2;
}
