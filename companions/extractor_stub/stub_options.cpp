/*
 * Turns the command line into an options value and holds the usage text. Parsing stops at the
 * first argument it cannot accept and puts a message in error; flags read before it stay set, so a
 * caller has to test error first.
 */
#include "stub_options.h"

namespace stub {

options parse_options(int argc, wchar_t** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a == L"--password-stdin") {
            o.password_stdin = true;
        } else if (a == L"--list") {
            o.list = true;
        } else if (a == L"--quiet") {
            o.quiet = true;
        } else if (a == L"--help" || a == L"-h" || a == L"/?") {
            o.help = true;
        } else if (a == L"--to") {
            // An empty folder is refused because an empty destination stands for no --to at all.
            if (i + 1 >= argc || argv[i + 1][0] == L'\0') {
                o.error = L"--to needs a folder";
                break;
            }
            o.destination = argv[++i];
        } else {
            o.error = L"unknown argument: " + a;
            break;
        }
    }
    return o;
}

const wchar_t* usage_text() {
    // Keep these numbers in step with stub::outcome and k_bad_command_line.
    return L"Usage: <self-extractor>.exe [--to FOLDER] [--password-stdin] [--list] [--quiet]\n"
           L"  Without options it asks for the password (not shown) and for the folder to extract into.\n"
           L"Exit status: 0 all extracted, 1 some entries refused or not written, 2 wrong password,\n"
           L"  3 damaged archive, 4 destination or crypto unusable, 5 bad command line.\n";
}

}  // namespace stub
