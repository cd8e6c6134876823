// QorlexSampleClient.exe: a client of the automation module that needs no registry entry for any of the
// product's classes, for callers to copy.
//
// The program embeds an application manifest (sample_client.manifest.in, resource 1 of type RT_MANIFEST)
// that depends on the product's side-by-side assembly, Qorlex.Automation. When the process starts, the
// loader finds the assembly's manifest beside the program (Qorlex.Automation.manifest in the installation
// folder) and makes it the process's default activation context. From then on CoCreateInstance finds the
// two automation classes there, and so does the module for the classes it creates on the caller's behalf
// (core service, driver library, tag service, shell extension). Nothing else is needed: no CreateActCtxW,
// no regsvr32, no administrator rights. The product's configuration values in the registry (InstallDir,
// CoreStore and the others) are read as usual; they are settings, not registration.
//
// To use the same route in your own program: include qorlex_automation.h (installed beside the DLL), embed
// a manifest like sample_client.manifest.in, and install the program into the product's folder or copy the
// assembly manifest and the product's DLLs beside it.
//
//   QorlexSampleClient                          creates both classes; shows where they came from
//   QorlexSampleClient state PATH               is_file_encrypted
//   QorlexSampleClient attach FILE FOLDER KEY   create_attachment for the key {GUID}
//   QorlexSampleClient extract FILE FOLDER      extract_attachment
//   QorlexSampleClient sfx SOURCE FOLDER        create_selfextractor; the password is one line of standard input
//
// Output: "result: 0x%08X", then one "name: value" line per out value. Exit status 0 for a zero result, 1
// for another success code, 2 for a failure.
#include <windows.h>
#include <objbase.h>
#include <wrl/client.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "qorlex_automation.h"

using Microsoft::WRL::ComPtr;

namespace {

struct bstr_free {
    void operator()(wchar_t* b) const { SysFreeString(b); }
};
using bstr_owner = std::unique_ptr<wchar_t, bstr_free>;

struct com_apartment {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ~com_apartment() {
        if (SUCCEEDED(hr)) CoUninitialize();
    }
};

int finish(HRESULT hr) {
    wprintf(L"result: 0x%08X\n", static_cast<unsigned>(hr));
    return hr == S_OK ? 0 : hr > 0 ? 1 : 2;
}

std::wstring guid_text(const GUID& g) {
    wchar_t text[40] = {};
    StringFromGUID2(g, text, 40);
    return text;
}

// The file an object's code lives in: shows which DLL the activation context sent the call to.
std::wstring module_of(IUnknown* object) {
    HMODULE module = nullptr;
    wchar_t path[MAX_PATH] = {};
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           *reinterpret_cast<LPCWSTR*>(object), &module))
        GetModuleFileNameW(module, path, MAX_PATH);
    return path;
}

int show_classes() {
    ComPtr<HX_automation_ex5_i> automation;
    HRESULT hr = CoCreateInstance(CLSID_HxAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&automation));
    if (FAILED(hr)) return finish(hr);
    ComPtr<HX_automation_dlp_ex_i> dlp;
    hr = CoCreateInstance(CLSID_HxAutomationDlp, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dlp));
    if (FAILED(hr)) return finish(hr);
    BSTR raw = nullptr;
    hr = dlp->get_container_folder_name(&raw);
    bstr_owner folder(raw);
    const int status = finish(hr);
    wprintf(L"HxAutomation: %ls\n", module_of(automation.Get()).c_str());
    wprintf(L"HxAutomationDlp: %ls\n", module_of(dlp.Get()).c_str());
    if (folder) wprintf(L"container folder: %ls\n", folder.get());
    return status;
}

int state(HX_automation_ex5_i* automation, const wchar_t* path) {
    DWORD state = 0;
    GUID key = {};
    const HRESULT hr = automation->is_file_encrypted(path, &state, &key);
    const int status = finish(hr);
    if (SUCCEEDED(hr)) wprintf(L"state: %lu\nkey: %ls\n", state, guid_text(key).c_str());
    return status;
}

int attach(HX_automation_ex5_i* automation, const wchar_t* file, const wchar_t* folder, const wchar_t* key_text) {
    GUID key = {};
    if (FAILED(CLSIDFromString(key_text, &key))) {
        fwprintf(stderr, L"not a key id: %ls\n", key_text);
        return 2;
    }
    BSTR raw = nullptr;
    const HRESULT hr = automation->create_attachment(file, folder, &key, &raw);
    bstr_owner name(raw);
    const int status = finish(hr);
    if (name) wprintf(L"file: %ls\n", name.get());
    return status;
}

int extract(HX_automation_ex5_i* automation, const wchar_t* file, const wchar_t* folder) {
    BSTR raw = nullptr;
    const HRESULT hr = automation->extract_attachment(file, folder, &raw);
    bstr_owner written(raw);
    const int status = finish(hr);
    if (written) wprintf(L"file: %ls\n", written.get());
    return status;
}

// The password is one line of standard input, never an argument; its copies are wiped after the call.
int sfx(HX_automation_ex5_i* automation, const wchar_t* source, const wchar_t* folder) {
    std::vector<char> line(1024);
    if (!fgets(line.data(), static_cast<int>(line.size()), stdin)) line[0] = '\0';
    std::string narrow(line.data());
    SecureZeroMemory(line.data(), line.size());
    while (!narrow.empty() && (narrow.back() == '\n' || narrow.back() == '\r')) narrow.pop_back();
    std::wstring password(narrow.size(), L'\0');
    const int length = MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()),
                                           password.data(), static_cast<int>(password.size()));
    password.resize(length > 0 ? length : 0);
    SecureZeroMemory(narrow.data(), narrow.size());
    if (password.empty()) {
        fwprintf(stderr, L"no password on standard input\n");
        return 2;
    }
    BSTR raw = nullptr;
    const HRESULT hr = automation->create_selfextractor(source, folder, password.c_str(), &raw);
    SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
    bstr_owner name(raw);
    const int status = finish(hr);
    if (name) wprintf(L"file: %ls\n", name.get());
    return status;
}

int usage() {
    fwprintf(stderr, L"usage: QorlexSampleClient [state PATH | attach FILE FOLDER KEY | extract FILE FOLDER |"
                     L" sfx SOURCE FOLDER]\n");
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    com_apartment com;
    if (FAILED(com.hr)) return finish(com.hr);
    if (argc == 1) return show_classes();

    const std::wstring command = argv[1];
    const int count = argc - 2;
    const bool known = (command == L"state" && count == 1) || (command == L"attach" && count == 3) ||
                       (command == L"extract" && count == 2) || (command == L"sfx" && count == 2);
    if (!known) return usage();
    ComPtr<HX_automation_ex5_i> automation;
    const HRESULT hr = CoCreateInstance(CLSID_HxAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&automation));
    if (FAILED(hr)) return finish(hr);
    if (command == L"state") return state(automation.Get(), argv[2]);
    if (command == L"attach") return attach(automation.Get(), argv[2], argv[3], argv[4]);
    if (command == L"extract") return extract(automation.Get(), argv[2], argv[3]);
    return sfx(automation.Get(), argv[2], argv[3]);
}
