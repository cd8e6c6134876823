#include "hx_shell_user.h"

#include "vd_guid.h"
#include "vd_handle.h"
#include "vd_secret_win.h"
#include "vd_trace.h"

#include <dpapi.h>

#include <cwchar>
#include <vector>

namespace {

constexpr wchar_t k_name[] = L"HX_shell_user::ask";

// The data protection calls allocate their output with LocalAlloc, so it must go back through
// LocalFree, not delete or free.
struct local_memory_traits {
    using value_type = BYTE*;
    static value_type invalid() noexcept { return nullptr; }
    static void close(value_type p) noexcept { ::LocalFree(p); }
};
using unique_local = vd::unique_resource<local_memory_traits>;

// Writers create the key when it is absent, so the first answer can be stored; a reader only opens
// it, so asking leaves no empty key behind.
LONG open_answers(REGSAM access, vd::unique_hkey& key) {
    if (access & KEY_SET_VALUE)
        return RegCreateKeyExW(HKEY_CURRENT_USER, HX_shell_user::key_path, 0, nullptr, 0, access, nullptr, key.put(),
                               nullptr);
    return RegOpenKeyExW(HKEY_CURRENT_USER, HX_shell_user::key_path, 0, access, key.put());
}

LONG set_value(const wchar_t* verb, DWORD type, const void* data, DWORD size) {
    vd::unique_hkey key;
    LONG rc = open_answers(KEY_SET_VALUE, key);
    if (rc != ERROR_SUCCESS) return rc;
    return RegSetValueExW(key.get(), verb, 0, type, static_cast<const BYTE*>(data), size);
}

// The protected password back in the clear, into a buffer that is wiped before it is freed.
bool unprotect(vd::secret_bytes& blob, VD_string& password) {
    DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return false;
    const vd::unique_secret_hlocal clear(out.pbData);  // zeroed before it goes back
    const size_t chars = out.cbData / sizeof(wchar_t);
    const auto* text = reinterpret_cast<const wchar_t*>(out.pbData);
    password = VD_string(text, wcsnlen(text, chars));
    return true;
}

}  // namespace

HX_shell_answer HX_shell_user::ask(const wchar_t* verb) {
    HX_shell_answer answer;
    vd::unique_hkey key;
    if (open_answers(KEY_QUERY_VALUE, key) != ERROR_SUCCESS) {
        VD_trace::message(k_name, L"No answer for %s: the user cancels.\n", verb);
        return answer;
    }
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key.get(), verb, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size > 65536) {
        VD_trace::message(k_name, L"No answer for %s: the user cancels.\n", verb);
        return answer;
    }
    vd::secret_bytes data(size + sizeof(wchar_t));  // may be a protected password
    if (RegQueryValueExW(key.get(), verb, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return answer;
    if (type == REG_BINARY) {
        data.resize(size);
        if (unprotect(data, answer.password) && !answer.password.is_empty()) {
            answer.what = HX_shell_answer::kind::password;
            VD_trace::message(k_name, L"The user gives a password for %s.\n", verb);
        } else {
            VD_trace::message(k_name, L"The password for %s cannot be read: the user cancels.\n", verb);
        }
        return answer;
    }
    if (type != REG_SZ) return answer;
    const auto* text = reinterpret_cast<const wchar_t*>(data.data());
    if (_wcsicmp(text, L"cancel") == 0) {
        VD_trace::message(k_name, L"The user cancels %s.\n", verb);
        return answer;
    }
    const VD_guid key_id(text);
    if (key_id.is_null()) {
        VD_trace::message(k_name, L"Unreadable answer for %s: the user cancels.\n", verb);
        return answer;
    }
    answer.what = HX_shell_answer::kind::key;
    answer.key_id = *key_id.get_guid();
    VD_trace::message(k_name, L"The user picks key %s for %s.\n", key_id.get_string(), verb);
    return answer;
}

LONG HX_shell_user::set_cancel(const wchar_t* verb) {
    static constexpr wchar_t text[] = L"cancel";
    return set_value(verb, REG_SZ, text, sizeof text);
}

LONG HX_shell_user::set_key(const wchar_t* verb, const GUID& key_id) {
    const VD_guid id(key_id);
    // The registry counts bytes and includes the null: a string of 38 characters is stored as (38
    // + 1) * 2 = 78 bytes.
    return set_value(verb, REG_SZ, id.get_string(), static_cast<DWORD>((wcslen(id.get_string()) + 1) * sizeof(wchar_t)));
}

LONG HX_shell_user::set_password(const wchar_t* verb, const wchar_t* password) {
    // ask takes an empty password for a cancel, so one is refused here rather than stored.
    if (!password || !*password) return ERROR_INVALID_PARAMETER;
    DATA_BLOB in{static_cast<DWORD>(wcslen(password) * sizeof(wchar_t)),
                 reinterpret_cast<BYTE*>(const_cast<wchar_t*>(password))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Qorlex shell user", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return static_cast<LONG>(GetLastError());
    unique_local blob(out.pbData);
    return set_value(verb, REG_BINARY, out.pbData, out.cbData);
}

LONG HX_shell_user::clear(const wchar_t* verb) {
    vd::unique_hkey key;
    LONG rc = open_answers(KEY_SET_VALUE, key);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegDeleteValueW(key.get(), verb);
    // A value that is already gone counts as cleared, so clear can be repeated.
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}
