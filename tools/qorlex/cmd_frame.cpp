// register, unregister, info: the module's own registration and what COM activates from the registry.
#include "qorlex_cli.h"

#include "vd_handle.h"

#include <cstdio>

namespace {

// The module this client belongs to: the one in the client's own folder.
std::wstring module_path() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self);
    path.resize(path.rfind(L'\\') + 1);
    return path + L"QorlexAutomation.dll";
}

int call_export(const char* name) {
    const std::wstring path = module_path();
    vd::unique_module module(LoadLibraryW(path.c_str()));
    if (!module) return qorlex::fail(L"cannot load " + path);
    using fn = HRESULT(WINAPI*)();
    auto f = reinterpret_cast<fn>(reinterpret_cast<void*>(GetProcAddress(module.get(), name)));
    if (!f) return qorlex::fail(L"the module has no registration entry point");
    return qorlex::finish(f());
}

int do_register(const qorlex::args&) { return call_export("DllRegisterServer"); }
int do_unregister(const qorlex::args&) { return call_export("DllUnregisterServer"); }

std::wstring server_of(const GUID& clsid) {
    std::wstring key = L"CLSID\\" + qorlex::guid_text(clsid) + L"\\InprocServer32";
    wchar_t value[MAX_PATH] = {};
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return L"(not registered)";
    return value;
}

std::wstring hresult_text(HRESULT hr) {
    wchar_t text[16];
    swprintf(text, 16, L"0x%08X", static_cast<unsigned>(hr));
    return text;
}

// Both classes activated from the registry: the result line (the first failure, else 0), then what was
// registered and what each activation answered.
int do_info(const qorlex::args&) {
    vd::com_ptr<HX_automation_ex5_i> automation;
    const HRESULT automation_hr = qorlex::create_automation(automation);
    vd::com_ptr<HX_automation_dlp_ex_i> dlp;
    const HRESULT dlp_hr = qorlex::create_dlp(dlp);
    const int code = qorlex::finish(FAILED(automation_hr) ? automation_hr : dlp_hr);
    qorlex::print_value(L"HxAutomation", qorlex::guid_text(CLSID_HxAutomation) + L" " + server_of(CLSID_HxAutomation));
    qorlex::print_value(L"HxAutomation activation", hresult_text(automation_hr));
    qorlex::print_value(L"HxAutomationDlp",
                        qorlex::guid_text(CLSID_HxAutomationDlp) + L" " + server_of(CLSID_HxAutomationDlp));
    qorlex::print_value(L"HxAutomationDlp activation", hresult_text(dlp_hr));
    return code;
}

const qorlex::command_registrar r1({L"register", L"", do_register});
const qorlex::command_registrar r2({L"unregister", L"", do_unregister});
const qorlex::command_registrar r3({L"info", L"", do_info});

}  // namespace
