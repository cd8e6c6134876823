// attach, extract: encrypted attachments through the automation object.
#include "qorlex_cli.h"

namespace {

int do_attach(const qorlex::args& given) {
    qorlex::args words = given;
    std::wstring key_text;
    const bool has_key = qorlex::take_option(words, L"--key", &key_text);
    if (words.size() != 2) return qorlex::fail(L"usage: qorlex attach FILE FOLDER [--key GUID]");
    GUID key{};
    if (has_key && !qorlex::parse_guid(key_text, key)) return qorlex::fail(L"not a GUID: " + key_text);
    vd::com_ptr<HX_automation_ex5_i> automation;
    HRESULT hr = qorlex::create_automation(automation);
    if (FAILED(hr)) return qorlex::finish(hr);
    BSTR name = nullptr;
    hr = automation->create_attachment(words[0].c_str(), words[1].c_str(), has_key ? &key : nullptr, &name);
    vd::unique_bstr owned(name);
    const int status = qorlex::finish(hr);
    if (name) qorlex::print_value(L"file", name);
    return status;
}

int do_extract(const qorlex::args& words) {
    if (words.size() != 2) return qorlex::fail(L"usage: qorlex extract FILE FOLDER");
    vd::com_ptr<HX_automation_ex5_i> automation;
    HRESULT hr = qorlex::create_automation(automation);
    if (FAILED(hr)) return qorlex::finish(hr);
    BSTR path = nullptr;
    hr = automation->extract_attachment(words[0].c_str(), words[1].c_str(), &path);
    vd::unique_bstr owned(path);
    const int status = qorlex::finish(hr);
    if (path) qorlex::print_value(L"file", path);
    return status;
}

const qorlex::command_registrar r1({L"attach", L"FILE FOLDER [--key GUID]", do_attach});
const qorlex::command_registrar r2({L"extract", L"FILE FOLDER", do_extract});

}  // namespace
