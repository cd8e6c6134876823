#include "vd_trace.h"

#include "vd_guid.h"
#include "vd_handle.h"
#include "vd_interface_association.h"
#include "vd_module.h"
#include "vd_string.h"
#include "vd_sync.h"

#include <atomic>
#include <cwchar>
#include <string>

namespace {

constexpr wchar_t k_switch_key[] = L"Software\\Halvorn\\Telvani\\Logging";
constexpr wchar_t k_switch_value[] = L"EnableUserModeTrace";
constexpr wchar_t k_mutex_name[] = L"{D3D2B267-5CBA-451a-9F2E-E236A8060636}_VDA";
constexpr wchar_t k_file_name[] = L"TraceFile.vd";
constexpr DWORD k_refresh_ms = 3000;

std::atomic<DWORD> g_last_check{0};
std::atomic<bool> g_switch{false};
bool g_at_line_start = true;  // changed only under the mutex

bool has_colon(const wchar_t* name) { return name && wcschr(name, L':'); }

// '%' in texts that become part of a format must not be read as conversions.
std::wstring escape_percent(const wchar_t* s) {
    std::wstring out;
    for (; s && *s; ++s) {
        out += *s;
        if (*s == L'%') out += L'%';
    }
    return out;
}

// The module's file name without folder and extension, or empty.
std::wstring module_prefix(DWORD* failure) {
    wchar_t path[261] = {};
    DWORD n = GetModuleFileNameW(get_module_instance(), path, 260);
    if (n == 0) {
        if (failure) *failure = GetLastError();
        return {};
    }
    std::wstring p(path);
    if (auto dot = p.rfind(L'.'); dot != std::wstring::npos) p.resize(dot);
    if (auto slash = p.rfind(L'\\'); slash != std::wstring::npos) p.erase(0, slash + 1);
    return p;
}

std::wstring vformat(const wchar_t* format, va_list args) {
    VD_string s = VD_stringf::format_v(format, args);
    return s.get_string() ? std::wstring(s.get_string()) : std::wstring();
}

std::wstring format(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring s = vformat(format, args);
    va_end(args);
    return s;
}

void mask_secrets(std::wstring& text) {
    static constexpr wchar_t marker[] = L"<secret>";
    size_t pos = 0;
    while ((pos = text.find(marker, pos)) != std::wstring::npos) {
        size_t i = pos + 8;
        while (i < text.size() && text[i] != L'<') text[i++] = L'*';
        pos = i;
    }
}

bool read_switch() {
    wchar_t name[256];
    for (DWORD index = 0;; ++index) {
        if (RegEnumKeyW(HKEY_USERS, index, name, 256) != ERROR_SUCCESS) return false;
        std::wstring path = std::wstring(name) + L"\\" + k_switch_key;
        vd::unique_hkey key;
        if (RegOpenKeyExW(HKEY_USERS, path.c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS &&
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
            continue;
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(key.get(), k_switch_value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            type == REG_DWORD && size == 4) {
            DWORD value = 0;
            size = 4;
            if (RegQueryValueExW(key.get(), k_switch_value, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                    ERROR_SUCCESS &&
                value == 1)
                return true;
        }
    }
}

class mutex_hold {
public:
    mutex_hold() : handle_(create_named_mutex(k_mutex_name, false, true)) {}
    ~mutex_hold() {
        if (handle_) ReleaseMutex(handle_.get());
    }
private:
    vd::unique_handle handle_;
};

void write_pieces(const std::wstring& text) {
    DWORD n = GetTempPathW(0, nullptr);
    if (n == 0) return;
    std::wstring path(n + 13, L'\0');
    DWORD got = GetTempPathW(n + 13, path.data());
    if (got == 0 || got > n + 13) return;
    path.resize(got);
    path += k_file_name;
    vd::unique_file file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
    if (!file) return;
    DWORD written = 0;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        static const unsigned char bom[2] = {0xFF, 0xFE};
        WriteFile(file.get(), bom, 2, &written, nullptr);
        g_at_line_start = true;
    }
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::wstring prefix =
        format(L"%02d:%02d:%02d [%d] ", now.wHour, now.wMinute, now.wSecond, static_cast<int>(GetCurrentProcessId()));
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find(L'\n', start);
        size_t end = lf == std::wstring::npos ? text.size() : lf + 1;
        std::wstring out = g_at_line_start ? prefix : std::wstring();
        g_at_line_start = false;
        out.append(text, start, end - start);
        WriteFile(file.get(), out.data(), static_cast<DWORD>(out.size() * sizeof(wchar_t)), &written, nullptr);
        if (lf != std::wstring::npos) g_at_line_start = true;
        start = end;
    }
}

void write_impl(const wchar_t* text) {
    if (!text) return;
    std::wstring copy(text);
    mask_secrets(copy);
    const DWORD now = GetTickCount();
    const DWORD last = g_last_check.load(std::memory_order_relaxed);
    const bool reread = last == 0 || !(static_cast<DWORD>(last + k_refresh_ms) > now);
    if (!reread) {
        if (!g_switch.load(std::memory_order_relaxed)) return;
        mutex_hold hold;
        write_pieces(copy);
        return;
    }
    mutex_hold hold;
    const bool on = read_switch();
    g_last_check.store(now ? now : 1, std::memory_order_relaxed);
    g_switch.store(on, std::memory_order_relaxed);
    if (on) write_pieces(copy);
}


int pid() { return static_cast<int>(GetCurrentProcessId()); }
int tid() { return static_cast<int>(GetCurrentThreadId()); }

std::wstring error_line(const wchar_t* name, DWORD code) {
    DWORD lookup = code;
    const wchar_t* special = L"";
    if (code & 0x0FF00000u) {
        lookup &= ~0x0FF00000u;
        special = L"Special";
    }
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                 FORMAT_MESSAGE_ALLOCATE_BUFFER,
                             nullptr, lookup, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring line;
    if (n && text)
        line = format(L"%s: %sError: 0x%08x ==> %s", name, special, code, text);
    else
        line = format(L"%s: %sError: 0x%08x\n", name, special, code);
    if (text) LocalFree(text);
    return line;
}

template <typename F>
void guarded(F&& f) noexcept {
    vd::last_error_keeper keep;
    try {
        f();
    } catch (...) {
    }
}

std::wstring counted_line(const wchar_t* name, const wchar_t* what, const void* object, long count) {
    const wchar_t* colon = name ? wcschr(name, L':') : nullptr;
    const int prefix_len = name ? static_cast<int>(colon ? colon - name : wcslen(name)) : 0;
    std::wstring fmt = std::wstring(L"P:%4d,T:%4d %.*s::") + what + L"[%p](%d) %s \r\n";
    return format(fmt.c_str(), pid(), tid(), prefix_len, name ? name : L"", object, static_cast<int>(count),
                  count == 0 ? L"Dead!" : L"");
}

}  // namespace

namespace VD_trace {

void write(const wchar_t* text) {
    guarded([&] { write_impl(text); });
}

void enter(const wchar_t* name, int code, const wchar_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    guarded([&] {
        std::wstring prefix;
        if (!has_colon(name)) {
            DWORD failure = 0;
            prefix = module_prefix(&failure);
            if (failure) {
                write_impl(error_line(name, failure).c_str());
                SetLastError(failure);
            }
            if (!prefix.empty()) prefix += L"!";
        }
        std::wstring line;
        if (!fmt) {
            line = format(L"P:%4d,T:%4d %s%s[%d]\n", pid(), tid(), prefix.c_str(), name ? name : L"", code);
        } else {
            const std::wstring m = vformat(fmt, args);
            const std::wstring n = prefix + (name ? name : L"");
            line = format(L"P:%4d,T:%4d %s[%d](%s)\n", pid(), tid(), n.c_str(), code, m.c_str());
        }
        write_impl(line.c_str());
    });
    va_end(args);
}

void message(const wchar_t* name, const wchar_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    guarded([&] {
        std::wstring tmpl;
        if (has_colon(name)) {
            tmpl = format(L"P:%4d,T:%4d %s: %s", pid(), tid(), escape_percent(name).c_str(), fmt ? fmt : L"");
        } else {
            const std::wstring prefix = module_prefix(nullptr);
            tmpl = format(L"P:%4d,T:%4d %s!%s: %s", pid(), tid(), escape_percent(prefix.c_str()).c_str(),
                          escape_percent(name).c_str(), fmt ? fmt : L"");
        }
        write_impl(vformat(tmpl.c_str(), args).c_str());
    });
    va_end(args);
}

void error(const wchar_t* name, DWORD code) {
    guarded([&] { write_impl(error_line(name ? name : L"", code).c_str()); });
}

void last_error(const wchar_t* name) {
    const DWORD code = GetLastError();
    error(name, code);
}

void interface_request(const wchar_t* name, int code, const IID* iid) {
    guarded([&] {
        std::wstring prefix;
        if (!has_colon(name)) {
            prefix = module_prefix(nullptr);
            if (!prefix.empty()) prefix += L"!";
        }
        std::wstring which;
        if (iid) {
            const wchar_t* known = interface_names().find(*iid);
            which = known ? known : VD_guid(*iid).get_string();
        }
        write_impl(format(L"P:%4d,T:%4d %s%s[%d](%s)\r\n", pid(), tid(), prefix.c_str(), name ? name : L"", code,
                          which.c_str())
                       .c_str());
    });
}

void add_ref(const wchar_t* name, const void* object, long count) {
    guarded([&] { write_impl(counted_line(name, L"AddRef", object, count).c_str()); });
}

void release(const wchar_t* name, const void* object, long count) {
    guarded([&] { write_impl(counted_line(name, L"Release", object, count).c_str()); });
}

}  // namespace VD_trace
