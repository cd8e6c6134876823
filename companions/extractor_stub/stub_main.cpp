// The self-extractor stub: the program at the start of every self-extracting archive. It finds the
// archive at its own end, asks for the password, and extracts the archived files and folders.
#include "crypto_lib.h"
#include "hx_se_file_manager.h"
#include "krc_engine.h"
#include "vd_console.h"
#include "stub_extractor.h"
#include "stub_options.h"
#include "stub_tags.h"
#include "vd_path.h"
#include "vd_win.h"

#include <exception>
#include <new>

namespace {

// Returned for a command line that is not understood and also when no password could be read. The
// other results of run are 0 for help and the values of stub::outcome.
constexpr int k_bad_command_line = 5;

std::wstring own_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // When the path does not fit, the call returns the full buffer size, so only a count below
        // the size proves that the whole path arrived. A path too long for 260 characters is tried
        // again with 520, then 1040. An empty result means that the call failed, and run tests for
        // it.
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Gives D:\in for D:\in\a.exe, and the current folder for a name without a separator.
std::wstring folder_of(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

bool ask_password(const stub::options& o, vd::console::secret_text& password) {
    if (!o.password_stdin) vd::console::write_err(L"Password: ");
    return vd::console::read_line(password.text(), false);
}

std::wstring ask_destination(const stub::options& o, const std::wstring& fallback) {
    // The question is put only when a folder is needed and someone is there to answer. A folder
    // from --to wins, and with a piped password or a mere listing the fallback is taken silently.
    if (!o.destination.empty() || o.password_stdin || o.list) return o.destination.empty() ? fallback : o.destination;
    vd::console::write_err(L"Extract to [" + fallback + L"]: ");
    std::wstring line;
    // A failed read and an empty line both accept the folder shown in the brackets.
    if (!vd::console::read_line(line, true) || line.empty()) return fallback;
    return line;
}

int run(int argc, wchar_t** argv) {
    const stub::options o = stub::parse_options(argc, argv);
    // Tested before help, so a line with both --help and an unknown argument ends in status 5.
    if (!o.error.empty()) {
        vd::console::write_err(o.error + L"\n" + stub::usage_text());
        return k_bad_command_line;
    }
    if (o.help) {
        vd::console::write_out(stub::usage_text());
        return 0;
    }
    const std::wstring self = own_path();
    if (self.empty()) {
        vd::console::write_err(L"Cannot find the program's own file.\n");
        return static_cast<int>(stub::outcome::failed);
    }
    // The stub carries the crypto library inside, so it runs where the product is not installed.
    if (!Crypto_lib::init_with_factory(&krc::create_standard_factory)) {
        vd::console::write_err(L"The crypto library cannot be started.\n");
        return static_cast<int>(stub::outcome::failed);
    }
    vd::console::secret_text password;
    if (!ask_password(o, password)) {
        vd::console::write_err(L"No password given.\n");
        return k_bad_command_line;
    }
    stub::extract_options eo;
    eo.destination = ask_destination(o, folder_of(self));
    eo.list = o.list;
    eo.quiet = o.quiet;

    // The archive and the tag sink are declared before the extractor that is given them. Locals
    // are destroyed in reverse order, so both outlive it.
    HX_se_file_manager archive(self.c_str());
    stub::dlp_tag_sink tags;
    stub::archive_extractor extractor(archive, eo, &tags);
    const stub::outcome result = extractor.run(password.c_str());
    if (result == stub::outcome::extracted && !o.quiet && !o.list) vd::console::write_out(L"All files extracted.\n");
    // The number behind the outcome becomes the exit status, so renumbering stub::outcome would
    // break the statuses listed in the usage text.
    return static_cast<int>(result);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        vd::console::write_err(L"Out of memory.\n");
    } catch (const std::exception&) {
        vd::console::write_err(L"Unexpected failure.\n");
    }
    return static_cast<int>(stub::outcome::failed);
}
