#pragma once
// The command-line client's shared pieces: the subcommand table, output and exit status.
#include "hx_identifiers.h"
#include "vd_handle.h"
#include "vd_win.h"

#include <string>
#include <utility>
#include <vector>

namespace qorlex {

using args = std::vector<std::wstring>;  // the words after the subcommand

struct command {
    const wchar_t* name;    // e.g. L"state" or L"dlp key-guid"
    const wchar_t* usage;   // the arguments, for the help text
    int (*run)(const args&);
};

// Subcommands register themselves from their own files.
struct command_registrar {
    explicit command_registrar(const command& c);
};

// "result: 0x%08X" and the exit status: 0 for 0, 1 for another non-negative value, 2 for a failure.
int finish(HRESULT hr);
void print_value(const wchar_t* name, const std::wstring& value);
int fail(const std::wstring& message);  // message on standard error, exit status 2
std::wstring guid_text(const GUID& g);
bool parse_guid(const std::wstring& text, GUID& out);
// Options of the form --name VALUE taken out of the words; the rest stays positional.
bool take_option(args& words, const wchar_t* name, std::wstring* value);

// The result line, and "file: does not exist" when the module answered 2 (no such file or folder).
int finish_for_path(HRESULT hr);
// The result line, then the text the module handed back (when it handed one back) as `name: text`.
int finish_with_text(HRESULT hr, const wchar_t* name, const vd::unique_bstr& text);

// The automation object created through the registry, as any client would.
HRESULT create_automation(vd::com_ptr<HX_automation_ex5_i>& out);
HRESULT create_dlp(vd::com_ptr<HX_automation_dlp_ex_i>& out);

// What a command answers when its object cannot be created: by default the result line of the failure.
using creation_failed = int (*)(HRESULT);

// Runs a command's body, `int body(Interface&)`, on a new object; when the object cannot be created the
// body does not run and the command answers `failed(hr)`.
template <class Interface, class Body>
int with_object(HRESULT (*create)(vd::com_ptr<Interface>&), Body&& body, creation_failed failed) {
    vd::com_ptr<Interface> object;
    const HRESULT hr = create(object);
    if (FAILED(hr)) return failed(hr);
    return std::forward<Body>(body)(*object.get());
}

template <class Body>
int with_automation(Body&& body, creation_failed failed = finish) {
    return with_object(create_automation, std::forward<Body>(body), failed);
}

template <class Body>
int with_dlp(Body&& body, creation_failed failed = finish) {
    return with_object(create_dlp, std::forward<Body>(body), failed);
}

}  // namespace qorlex
