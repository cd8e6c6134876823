/*
 * Turns a command line into one subcommand call and its exit status. Registrars fill a table
 * before wmain runs; wmain matches the words against it, and run sets up the optional activation
 * context, then COM, then calls the command. Commands use the helpers here to take options, create
 * their objects and print results. Results go to standard output, messages and usage to standard
 * error.
 */
#include "qorlex_cli.h"

#include "qorlex_assembly.h"
#include "vd_guid.h"

#include <cstdio>
#include <cwchar>

namespace qorlex {

namespace {
// A local static is built on first use, so registrars in other files can add to it whatever order
// their files are initialised in.
std::vector<command>& table() {
    static std::vector<command> commands;
    return commands;
}
}  // namespace

command_registrar::command_registrar(const command& c) { table().push_back(c); }

int finish(HRESULT hr) {
    wprintf(L"result: 0x%08X\n", static_cast<unsigned>(hr));
    fflush(stdout);
    if (hr == 0) return 0;
    // Failure codes have the top bit set and are negative: 0x80070005 gives 2, S_FALSE gives 1.
    return hr > 0 ? 1 : 2;
}

void print_value(const wchar_t* name, const std::wstring& value) {
    wprintf(L"%ls: %ls\n", name, value.c_str());
}

int finish_for_path(HRESULT hr) {
    const int code = finish(hr);
    // The module's 2 is a positive value, so the exit status here is 1, not 2.
    if (hr == 2) print_value(L"file", L"does not exist");
    return code;
}

int finish_with_text(HRESULT hr, const wchar_t* name, const vd::unique_bstr& text) {
    const int code = finish(hr);
    if (text) print_value(name, text.get());
    return code;
}

int fail(const std::wstring& message) {
    fwprintf(stderr, L"qorlex: %ls\n", message.c_str());
    return 2;
}

std::wstring guid_text(const GUID& g) { return VD_guid(g).get_string(); }

bool parse_guid(const std::wstring& text, GUID& out) {
    VD_guid g(text.c_str());
    // A null GUID counts as unreadable text unless it was written out in exactly this form; out is
    // left unchanged on refusal.
    if (g.is_null() && text != L"{00000000-0000-0000-0000-000000000000}") return false;
    out = *g.get_guid();
    return true;
}

// Takes the first match only and keeps the other words in order: {a.txt, --key, G} becomes {a.txt}
// with value G. A value option standing last returns false and stays in the words.
bool take_option(args& words, const wchar_t* name, std::wstring* value) {
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] != name) continue;
        if (value) {
            if (i + 1 >= words.size()) return false;
            *value = words[i + 1];
            words.erase(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(i) + 2);
        } else {
            words.erase(words.begin() + static_cast<long>(i));
        }
        return true;
    }
    return false;
}

HRESULT create_automation(vd::com_ptr<HX_automation_ex5_i>& out) {
    return CoCreateInstance(CLSID_HxAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_HX_automation_ex5_i, out.put_void());
}

HRESULT create_dlp(vd::com_ptr<HX_automation_dlp_ex_i>& out) {
    return CoCreateInstance(CLSID_HxAutomationDlp, nullptr, CLSCTX_INPROC_SERVER, IID_HX_automation_dlp_ex_i,
                            out.put_void());
}

}  // namespace qorlex

namespace {

int usage() {
    fwprintf(stderr, L"usage: qorlex [--no-registry] COMMAND [ARGS]\n"
                     L"  --no-registry  the product's classes from its assembly manifest, not the registry\n"
                     L"commands:\n");
    for (const auto& c : qorlex::table()) fwprintf(stderr, L"  qorlex %ls %ls\n", c.name, c.usage);
    return 2;
}

// The folder of qorlex.exe, where the product and its assembly manifest are installed.
std::wstring program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD got = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (got == 0) return L"";
        // A name that doesn't fit returns the full buffer size, so only a smaller count is a
        // complete path; otherwise the buffer doubles, 260 to 520, and the call is repeated.
        if (got < path.size()) {
            path.resize(got);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.rfind(L'\\'));
}

int run(const qorlex::command& c, const qorlex::args& rest, bool no_registry) {
    // The context outlives COM: the DLLs that COM loads under it are unloaded before it is released.
    qorlex::assembly_context assembly;
    if (no_registry) {
        const DWORD error = assembly.activate(program_folder());
        if (error)
            return qorlex::fail(L"the product's assembly manifest " + assembly.manifest() +
                                L" cannot be used (error " + std::to_wstring(error) + L")");
    }
    vd::com_init com;
    if (FAILED(com.result())) return qorlex::fail(L"COM could not be initialised");
    try {
        return c.run(rest);
    } catch (const std::exception&) {
        return qorlex::fail(L"out of memory");
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Global options come before the subcommand.
    int first = 1;
    // Recognised only as the first word; later it would be passed to the command.
    const bool no_registry = argc > 1 && std::wstring(argv[1]) == L"--no-registry";
    if (no_registry) ++first;
    if (argc <= first) return usage();
    // Two-word subcommands ("dlp key-guid") are matched before one-word ones.
    for (int words = 2; words >= 1; --words) {
        if (argc < first + words) continue;
        std::wstring name = argv[first];
        if (words == 2) name += std::wstring(L" ") + argv[first + 1];
        for (const auto& c : qorlex::table()) {
            if (name != c.name) continue;
            // The arguments start after the matched name: in `--no-registry state a.txt` first is
            // 2 and words is 1, leaving {a.txt}.
            return run(c, qorlex::args(argv + first + words, argv + argc), no_registry);
        }
    }
    return usage();
}
