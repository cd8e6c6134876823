#pragma once
// The command-line client's shared pieces: the subcommand table, output and exit status.
#include "hx_identifiers.h"
#include "vd_handle.h"
#include "vd_win.h"

#include <string>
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

// The automation object created through the registry, as any client would.
HRESULT create_automation(vd::com_ptr<HX_automation_ex5_i>& out);
HRESULT create_dlp(vd::com_ptr<HX_automation_dlp_ex_i>& out);

}  // namespace qorlex
