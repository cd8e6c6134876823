// dlp key-guid, dlp container-name: the two answers of the data-loss-prevention object.
#include "qorlex_cli.h"

#include <string>

namespace {

// A value the module never writes, to tell whether it wrote the GUID at all.
constexpr GUID k_unset_key = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

// Prints the GUID for a key name, or says that none was found.
int do_key_guid(const qorlex::args& words) {
    if (words.size() != 1) return qorlex::fail(L"dlp key-guid: expected one key name");
    return qorlex::with_dlp([&](HX_automation_dlp_ex_i& dlp) {
        GUID key = k_unset_key;
        const HRESULT hr = dlp.get_special_key_guid(words[0].c_str(), &key);
        // The returned code comes from finish alone; the lines printed afterwards do not change
        // it.
        const int code = qorlex::finish(hr);
        if (hr == S_OK) qorlex::print_value(L"key", qorlex::guid_text(key));
        // S_FALSE counts as success for SUCCEEDED, so the two codes are compared directly. The
        // GUID is shown only if the call changed it from the preset value.
        if (hr == S_FALSE) {
            qorlex::print_value(L"found", L"no");
            if (!IsEqualGUID(key, k_unset_key)) qorlex::print_value(L"last examined key", qorlex::guid_text(key));
        }
        return code;
    });
}

int do_container_name(const qorlex::args& words) {
    if (!words.empty()) return qorlex::fail(L"dlp container-name: takes no arguments");
    return qorlex::with_dlp([](HX_automation_dlp_ex_i& dlp) {
        vd::unique_bstr name;
        const HRESULT hr = dlp.get_container_folder_name(name.put());
        const int code = qorlex::finish(hr);
        // A successful call may leave the name null, and building a wstring from null is
        // undefined, so that case prints "(none)".
        if (SUCCEEDED(hr)) qorlex::print_value(L"name", name ? std::wstring(name.get()) : L"(none)");
        return code;
    });
}

// The command name consists of two words separated by a blank.
const qorlex::command_registrar r1({L"dlp key-guid", L"NAME", do_key_guid});
const qorlex::command_registrar r2({L"dlp container-name", L"", do_container_name});

}  // namespace
