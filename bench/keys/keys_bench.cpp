// Calls of HxAutomation through COM while the core store holds many keys, and the removable-device
// decision taken apart. One phase per run:
//   store FILE COUNT    writes a core store (UTF-8) with the bench's key and COUNT more, each with a plain
//                       secret (the core service protects them at its first read), removable media
//                       controlled and a policy document with a few device exemptions
//   files CDIR QDIR     a plain file in CDIR and, in QDIR on the protected volume, a file encrypted by the
//                       driver under the bench's key
//   time CDIR QDIR ROUNDS
//                       one call of each method first (the first call pays what a store read for the first
//                       time costs: its secrets protected, the volume handed the keys), then the median of
//                       ROUNDS calls; prints "first NAME: SECONDS" and "NAME: SECONDS", checking each answer
//   device ROUNDS       the device decision through COM and, in this process, the core service client's
//                       steps it is made of; prints "NAME: MICROSECONDS" per call, the median of ROUNDS
// The core store comes from QORLEX_CORE_STORE, for the module and the companions alike.
#include "hx_core_com.h"
#include "hx_core_com_xml.h"
#include "hx_core_interfaces.h"
#include "hx_driver_library.h"
#include "hx_identifiers.h"
#include "qorlex_automation.h"
#include "vd_handle.h"
#include "vd_win.h"
#include "vd_xml.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// {5AC0FFEE-0033-4D5A-8E12-57A7E5C0FFEE}: the bench store's key.
constexpr GUID k_key = {0x5AC0FFEE, 0x0033, 0x4D5A, {0x8E, 0x12, 0x57, 0xA7, 0xE5, 0xC0, 0xFF, 0xEE}};
constexpr wchar_t k_device[] = L"USBSTOR\\Disk&Ven_Bench&Prod_Stick\\0123456789";

double now() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / double(f.QuadPart);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool write_file(const std::wstring& path, const std::string& content) {
    vd::unique_file f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD put = 0;
    return f && WriteFile(f.get(), content.data(), static_cast<DWORD>(content.size()), &put, nullptr) &&
           put == content.size();
}

std::string key_element(unsigned long n, const char* id) {
    char secret[64];
    // 32 bytes of material as Base64: a fixed head and the key's number.
    snprintf(secret, sizeof secret, "YmVuY2gga2V5IG1hdGVyaWFsIG51bWJlciAw%08lX", n);
    return std::string("    <key id=\"") + id + "\" algorithm=\"VD12\" strength=\"256\"><name>Key " + std::to_string(n) +
           "</name><creation_time>2026-01-01T00:00:00Z</creation_time><secret>" + secret + "</secret></key>\n";
}

int store(const std::wstring& path, unsigned long count) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<core_store>\n  <policy_values>\n"
                       "    <policy name=\"enable_removable_media_control\" value=\"true\"/>\n"
                       "    <policy name=\"removable_media_key\" value=\"default_local_key\"/>\n"
                       "    <policy name=\"preserve_file_time\" value=\"true\"/>\n"
                       "    <policy name=\"use_secure_delete\" value=\"false\"/>\n"
                       "    <policy name=\"allow_explicit_encrypt\" value=\"true\"/>\n  </policy_values>\n"
                       "  <policy_document><policies><stick_exemptions>\n"
                       "    <device_id>USBSTOR\\Disk&amp;Ven_Trusted</device_id>\n"
                       "    <device_id>USBSTOR\\Disk&amp;Ven_Other</device_id>\n"
                       "  </stick_exemptions></policies></policy_document>\n  <keys>\n";
    text += key_element(0, "{5AC0FFEE-0033-4D5A-8E12-57A7E5C0FFEE}");
    for (unsigned long n = 1; n <= count; ++n) {
        char id[64];
        snprintf(id, sizeof id, "{%08lX-0033-4D5A-8E12-0000%08lX}", 0x6B000000ul + n, n);
        text += key_element(n, id);
    }
    text += "  </keys>\n</core_store>\n";
    return write_file(path, text) ? 0 : 1;
}

int files(const std::wstring& cdir, const std::wstring& qdir) {
    CreateDirectoryW(cdir.c_str(), nullptr);
    CreateDirectoryW(qdir.c_str(), nullptr);
    const std::string content(3000, 'p');
    if (!write_file(cdir + L"\\plain.txt", content)) return 1;
    vd::com_ptr<HX_driver_library_i> driver;
    if (FAILED(CoCreateInstance(CLSID_HX_driver_library, nullptr, CLSCTX_INPROC_SERVER, IID_HX_driver_library_i,
                                driver.put_void())))
        return 1;
    const std::wstring encrypted = qdir + L"\\encrypted.txt";
    HX_key_id_record record{};
    record.set = 1;
    record.guid = k_key;
    if (driver->set_new_file_key((encrypted + L"\uECF7").c_str(), &record) != S_OK) return 1;
    return write_file(encrypted, content) ? 0 : 1;
}

struct method {
    const char* name;
    std::function<bool()> call;  // true when the answer is the expected one
};

std::vector<method> methods(HX_automation_ex5_i* automation, HX_automation_dlp_i* dlp, const std::wstring& cdir,
                            const std::wstring& qdir) {
    const std::wstring plain = cdir + L"\\plain.txt", encrypted = qdir + L"\\encrypted.txt";
    return {
        {"is_file_encrypted C: plain",
         [=] {
             DWORD state = 99;
             GUID id = GUID_NULL;
             return automation->is_file_encrypted(plain.c_str(), &state, &id) == S_FALSE && state == 0;
         }},
        {"is_file_encrypted Q: encrypted",
         [=] {
             DWORD state = 99;
             GUID id = GUID_NULL;
             return automation->is_file_encrypted(encrypted.c_str(), &state, &id) == S_OK && state == 1 && id == k_key;
         }},
        {"is_path_encrypted Q: encrypted",
         [=] {
             DWORD state = 99;
             GUID id = GUID_NULL;
             return automation->is_path_encrypted(encrypted.c_str(), &state, &id) == S_OK && state == 1 && id == k_key;
         }},
        {"is_device_protected_by_encryption",
         [=] { return automation->is_device_protected_by_encryption(k_device) == S_OK; }},
        {"get_special_key_guid",
         [=] {
             GUID id = GUID_NULL;
             const HRESULT hr = dlp->get_special_key_guid(L"Key 0", &id);
             return hr == S_OK && id == k_key;
         }},
    };
}

int time_methods(HX_automation_ex5_i* automation, HX_automation_dlp_i* dlp, const std::wstring& cdir,
                 const std::wstring& qdir, int rounds) {
    bool ok = true;
    for (const method& m : methods(automation, dlp, cdir, qdir)) {
        double start = now();
        bool right = m.call();
        printf("first %s: %.4f\n", m.name, now() - start);
        std::vector<double> times;
        for (int r = 0; r < rounds; ++r) {
            start = now();
            right = m.call() && right;
            times.push_back(now() - start);
        }
        printf("%s: %.4f\n", m.name, median(times));
        if (!right) {
            fprintf(stderr, "%s: wrong answer\n", m.name);
            ok = false;
        }
    }
    return ok ? 0 : 3;
}

// Microseconds per call of `step`, the median of `rounds`.
double per_call(int rounds, const std::function<bool()>& step, bool& ok) {
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        const double start = now();
        if (!step()) ok = false;
        times.push_back((now() - start) * 1e6);
    }
    return median(times);
}

int time_device(HX_automation_ex5_i* automation, int rounds) {
    bool ok = true;
    automation->is_device_protected_by_encryption(k_device);  // loads what the first call loads
    const double whole = per_call(rounds, [&] { return automation->is_device_protected_by_encryption(k_device) == S_OK; }, ok);
    const double client = per_call(rounds, [] { HX_core_com core(0); return true; }, ok);
    const double control = per_call(rounds, [] {
        HX_core_com core(0);
        BOOL value = FALSE;
        return core.get_policy_value(L"enable_removable_media_control", &value) == S_OK && value;
    }, ok);
    const double key = per_call(rounds, [] {
        HX_core_com core(0);
        VD_string value;
        return core.get_policy_value(L"removable_media_key", value) == S_OK;
    }, ok);
    // The user core's object as each operation makes it, and one request on an object already made.
    const double made = per_call(rounds, [] {
        vd::com_ptr<IUnknown> unknown;
        vd::com_ptr<HX_core_disp_i> core;
        return SUCCEEDED(CoCreateInstance(CLSID_HxCoreCom, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                          IID_IUnknown, unknown.put_void())) &&
               SUCCEEDED(OleRun(unknown.get())) &&
               SUCCEEDED(unknown->QueryInterface(IID_HX_core_disp_i, core.put_void()));
    }, ok);
    vd::com_ptr<HX_core_disp_i> core;
    if (FAILED(CoCreateInstance(CLSID_HxCoreCom, nullptr, CLSCTX_INPROC_SERVER, IID_HX_core_disp_i, core.put_void())))
        return 3;
    HX_core_com_xml request;
    request.set_function(L"get_policy");
    request.add_parameter(L"name", L"removable_media_key");
    const VD_string request_text(request.get_request());
    const double executed = per_call(rounds, [&] {
        vd::unique_bstr in(request_text.to_bstr());
        vd::unique_bstr out;
        LONG status = 0;
        return core->execute(in.get(), out.put(), &status) == S_OK && status == 0;
    }, ok);
    VD_string text;
    const double policies = per_call(rounds, [&] {
        HX_core_com reader(0);
        return reader.get_policies(text) == S_OK;
    }, ok);
    const double parse = per_call(rounds, [&] {
        VD_xml_doc* doc = create_xml_doc();
        const bool loaded = doc && doc->load_string(text.get_string()) == 1;
        if (doc) doc->release();
        return loaded;
    }, ok);
    printf("is_device_protected_by_encryption: %.1f\n", whole);
    printf("core client made and dropped: %.1f\n", client);
    printf("core object made (CoCreateInstance, OleRun, QueryInterface): %.1f\n", made);
    printf("one get_policy request executed by a made core object: %.1f\n", executed);
    printf("get_policy_value enable_removable_media_control: %.1f\n", control);
    printf("get_policy_value removable_media_key: %.1f\n", key);
    printf("get_policies: %.1f\n", policies);
    printf("policy document parsed: %.1f\n", parse);
    return ok ? 0 : 3;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    const std::wstring phase = argv[1];
    if (phase == L"store" && argc == 4) return store(argv[2], wcstoul(argv[3], nullptr, 10));
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    int status = 2;
    {
        vd::com_ptr<HX_automation_ex5_i> automation;
        vd::com_ptr<HX_automation_dlp_i> dlp;
        if (FAILED(CoCreateInstance(CLSID_HxAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_HX_automation_ex5_i,
                                    automation.put_void())) ||
            FAILED(CoCreateInstance(CLSID_HxAutomationDlp, nullptr, CLSCTX_INPROC_SERVER, IID_HX_automation_dlp_i,
                                    dlp.put_void()))) {
            fprintf(stderr, "no HxAutomation\n");
        } else if (phase == L"files" && argc == 4) {
            status = files(argv[2], argv[3]);
        } else if (phase == L"time" && argc == 5) {
            status = time_methods(automation.get(), dlp.get(), argv[2], argv[3], _wtoi(argv[4]));
        } else if (phase == L"device") {
            status = time_device(automation.get(), _wtoi(argv[2]));
        }
    }
    CoUninitialize();
    return status;
}
