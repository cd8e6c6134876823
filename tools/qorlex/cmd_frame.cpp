// register, unregister, info: the module's own registration and what COM activates (from the registry, or
// from the product's assembly with --no-registry).
#include "qorlex_cli.h"

#include "qorlex_assembly.h"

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

// The file that serves an activated object: the module its method table lives in.
std::wstring module_of(IUnknown* object) {
    HMODULE module = nullptr;
    if (!object || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                       *reinterpret_cast<LPCWSTR*>(object), &module))
        return L"(not activated)";
    wchar_t path[MAX_PATH] = {};
    const DWORD got = GetModuleFileNameW(module, path, MAX_PATH);
    return got && got < MAX_PATH ? path : L"(unknown module)";
}

// Both classes activated as this run finds them (the registry, or the assembly with --no-registry): the
// result line (the first failure, else 0), then each class's server (what the registry names, or the file
// the assembly's object was loaded from) and what its activation answered.
int do_info(const qorlex::args&) {
    vd::com_ptr<HX_automation_ex5_i> automation;
    const HRESULT automation_hr = qorlex::create_automation(automation);
    vd::com_ptr<HX_automation_dlp_ex_i> dlp;
    const HRESULT dlp_hr = qorlex::create_dlp(dlp);
    const int code = qorlex::finish(FAILED(automation_hr) ? automation_hr : dlp_hr);
    const qorlex::assembly_context* assembly = qorlex::active_assembly();
    auto server = [&](const GUID& clsid, IUnknown* object) {
        return qorlex::guid_text(clsid) + L" " + (assembly ? module_of(object) : server_of(clsid));
    };
    qorlex::print_value(L"HxAutomation", server(CLSID_HxAutomation, automation.get()));
    qorlex::print_value(L"HxAutomation activation", hresult_text(automation_hr));
    qorlex::print_value(L"HxAutomationDlp", server(CLSID_HxAutomationDlp, dlp.get()));
    qorlex::print_value(L"HxAutomationDlp activation", hresult_text(dlp_hr));
    if (assembly) qorlex::print_value(L"assembly", assembly->manifest());
    return code;
}

const qorlex::command_registrar r1({L"register", L"", do_register});
const qorlex::command_registrar r2({L"unregister", L"", do_unregister});
const qorlex::command_registrar r3({L"info", L"", do_info});

}  // namespace
