#pragma once
// Command line of the stub.
#include <string>

namespace stub {

struct options {
    bool password_stdin = false;  // the password is the first line of standard input
    bool list = false;            // list the entries instead of extracting them
    bool quiet = false;           // no progress lines
    bool help = false;
    std::wstring destination;     // empty: ask, with the stub's own folder as the default
    std::wstring error;           // set when the command line is not understood
};

options parse_options(int argc, wchar_t** argv);
const wchar_t* usage_text();

}  // namespace stub
