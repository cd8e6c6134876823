// attach, extract: encrypted attachments through the automation object.
#include "qorlex_cli.h"

namespace {

// Encrypts one file into a folder, with a key named by the caller if --key is given.
int do_attach(const qorlex::args& given) {
    qorlex::args words = given;
    std::wstring key_text;
    // The option is taken out of a copy of the arguments before they are counted, so FILE FOLDER
    // --key GUID still leaves exactly two words.
    const bool has_key = qorlex::take_option(words, L"--key", &key_text);
    if (words.size() != 2) return qorlex::fail(L"usage: qorlex attach FILE FOLDER [--key GUID]");
    GUID key{};
    // Parsed only when given. Without --key a null pointer is passed on below, which is different
    // from passing a zero GUID.
    if (has_key && !qorlex::parse_guid(key_text, key)) return qorlex::fail(L"not a GUID: " + key_text);
    return qorlex::with_automation([&](HX_automation_ex5_i& automation) {
        vd::unique_bstr name;
        const HRESULT hr =
            automation.create_attachment(words[0].c_str(), words[1].c_str(), has_key ? &key : nullptr, name.put());
        return qorlex::finish_with_text(hr, L"file", name);
    });
}

int do_extract(const qorlex::args& words) {
    if (words.size() != 2) return qorlex::fail(L"usage: qorlex extract FILE FOLDER");
    return qorlex::with_automation([&](HX_automation_ex5_i& automation) {
        vd::unique_bstr path;
        const HRESULT hr = automation.extract_attachment(words[0].c_str(), words[1].c_str(), path.put());
        return qorlex::finish_with_text(hr, L"file", path);
    });
}

// The handlers are local to this file and reached only through these static objects.
const qorlex::command_registrar r1({L"attach", L"FILE FOLDER [--key GUID]", do_attach});
const qorlex::command_registrar r2({L"extract", L"FILE FOLDER", do_extract});

}  // namespace
