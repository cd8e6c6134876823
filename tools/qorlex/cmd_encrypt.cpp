// encrypt, decrypt: in-place encryption under a key id, and decryption.
#include "qorlex_cli.h"

namespace {

int do_encrypt(const qorlex::args& given) {
    qorlex::args words = given;
    std::wstring key_text;
    const bool has_key = qorlex::take_option(words, L"--key", &key_text);
    const bool wipe = qorlex::take_option(words, L"--wipe", nullptr);
    if (words.size() != 1) return qorlex::fail(L"usage: qorlex encrypt PATH [--key GUID] [--wipe]");
    GUID key{};
    if (has_key && !qorlex::parse_guid(key_text, key)) return qorlex::fail(L"not a key id: " + key_text);
    vd::com_ptr<HX_automation_ex5_i> automation;
    HRESULT hr = qorlex::create_automation(automation);
    if (FAILED(hr)) return qorlex::fail(L"cannot create HxAutomation");
    hr = wipe ? automation->encrypt_file_with_wiping(words[0].c_str(), has_key ? &key : nullptr)
              : automation->encrypt_file(words[0].c_str(), has_key ? &key : nullptr);
    const int code = qorlex::finish(hr);
    if (hr == 2) qorlex::print_value(L"file", L"does not exist");
    return code;
}

int do_decrypt(const qorlex::args& words) {
    if (words.size() != 1) return qorlex::fail(L"usage: qorlex decrypt PATH");
    vd::com_ptr<HX_automation_ex5_i> automation;
    HRESULT hr = qorlex::create_automation(automation);
    if (FAILED(hr)) return qorlex::fail(L"cannot create HxAutomation");
    hr = automation->decrypt_file(words[0].c_str());
    const int code = qorlex::finish(hr);
    if (hr == 2) qorlex::print_value(L"file", L"does not exist");
    return code;
}

const qorlex::command_registrar r1({L"encrypt", L"PATH [--key GUID] [--wipe]", do_encrypt});
const qorlex::command_registrar r2({L"decrypt", L"PATH", do_decrypt});

}  // namespace
