// QorlexShellUser: scripts the answers of the shell extension's user (see README.md).
//   QorlexShellUser VERB cancel | key {GUID} | password | clear
// The password is read from standard input (one line; no echo on a console), never from the command line.
#include "hx_shell_menu.h"
#include "hx_shell_user.h"
#include "vd_guid.h"
#include "vd_string.h"

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// Returns exit code 2, which wmain also gives for a missing password or a failed registry call.
int usage() {
    fwprintf(stderr, L"usage: QorlexShellUser VERB cancel | key {GUID} | password | clear\n"
                     L"verbs: QorlexEncrypt QorlexEncryptWithWipe QorlexCreateAttachment QorlexEncryptToExe\n");
    return 2;
}

// One line of standard input, without its line end, in a buffer that wipes itself.
bool read_password(VD_string& password) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(input, &mode)) {
        SetConsoleMode(input, mode & ~ENABLE_ECHO_INPUT);
        wchar_t buffer[512] = {};
        const vd::zero_scope zero_buffer(buffer);
        DWORD read = 0;
        const BOOL ok = ReadConsoleW(input, buffer, 511, &read, nullptr);
        SetConsoleMode(input, mode);
        fwprintf(stderr, L"\n");
        size_t n = ok ? read : 0;
        while (n && (buffer[n - 1] == L'\n' || buffer[n - 1] == L'\r')) --n;
        password = VD_string(buffer, n);
        return ok != FALSE;
    }
    char bytes[1024] = {};
    const vd::zero_scope zero_bytes(bytes);
    size_t n = 0;
    DWORD got = 0;
    char c = 0;
    while (n < sizeof bytes - 1 && ReadFile(input, &c, 1, &got, nullptr) && got == 1 && c != '\n') bytes[n++] = c;
    while (n && bytes[n - 1] == '\r') --n;
    wchar_t wide[1024] = {};
    const vd::zero_scope zero_wide(wide);
    const int chars = n ? MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(n), wide, 1023) : 0;
    password = VD_string(wide, static_cast<size_t>(chars > 0 ? chars : 0));
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // The verb becomes the registry value's name as it stands, so an unknown one is refused before
    // anything is written.
    if (argc < 3 || !hx_find_command(argv[1])) return usage();
    const wchar_t* verb = argv[1];
    const std::wstring what = argv[2];
    LONG rc = ERROR_SUCCESS;
    if (what == L"cancel" && argc == 3) {
        rc = HX_shell_user::set_cancel(verb);
    } else if (what == L"clear" && argc == 3) {
        rc = HX_shell_user::clear(verb);
    } else if (what == L"key" && argc == 4) {
        const VD_guid key_id(argv[3]);
        if (key_id.is_null()) return usage();
        rc = HX_shell_user::set_key(verb, *key_id.get_guid());
    } else if (what == L"password" && argc == 3) {
        VD_string password;
        if (!read_password(password) || password.is_empty()) {
            fwprintf(stderr, L"QorlexShellUser: no password given\n");
            return 2;
        }
        rc = HX_shell_user::set_password(verb, password.get_string());
    } else {
        return usage();
    }
    if (rc != ERROR_SUCCESS) {
        fwprintf(stderr, L"QorlexShellUser: cannot store the answer (error %ld)\n", rc);
        return 2;
    }
    return 0;
}
