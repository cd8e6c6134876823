#pragma once
// The extension's "user": the answer its dialog would get for a verb, scripted per verb in the registry
// under HKCU\Software\Halvorn\Ormaline\ShellUser, so tests and the demo can play the user who agrees and
// the one who cancels. Values are named by verb:
//   REG_SZ "cancel"      the user cancels (also what a missing or unreadable value means)
//   REG_SZ "{GUID}"      the user picks that key
//   REG_BINARY           the user types a password; the value is the password protected for the current
//                        user with the system's data protection (never stored in the clear)
#include "vd_string.h"
#include "vd_win.h"

struct HX_shell_answer {
    enum class kind { cancel, key, password };
    kind what = kind::cancel;
    GUID key_id{};
    VD_string password;  // wiped when released
};

class HX_shell_user {
public:
    static constexpr wchar_t key_path[] = L"Software\\Halvorn\\Ormaline\\ShellUser";

    // What the user answers when asked for `verb`.
    static HX_shell_answer ask(const wchar_t* verb);

    // Scripting the answers; each returns a Windows error code.
    static LONG set_cancel(const wchar_t* verb);
    static LONG set_key(const wchar_t* verb, const GUID& key_id);
    static LONG set_password(const wchar_t* verb, const wchar_t* password);
    static LONG clear(const wchar_t* verb);
};
