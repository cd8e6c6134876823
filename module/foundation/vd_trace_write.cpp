// Appending one finished text to the trace file: masking, the registry switch, the shared file.
#include "vd_handle.h"
#include "vd_string.h"
#include "vd_sync.h"
#include "vd_trace.h"
#include "vd_trace_buffer.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

namespace {

constexpr wchar_t k_switch_key[] = L"Software\\Halvorn\\Telvani\\Logging";
constexpr wchar_t k_switch_value[] = L"EnableUserModeTrace";
constexpr wchar_t k_mutex_name[] = L"{D3D2B267-5CBA-451a-9F2E-E236A8060636}_VDA";
constexpr wchar_t k_file_name[] = L"TraceFile.vd";
constexpr wchar_t k_secret_marker[] = L"<secret>";
constexpr size_t k_secret_marker_length = 8;
constexpr DWORD k_refresh_ms = 3000;
// Any process may hold the trace mutex: a text waits this long for it and is then dropped (the call
// that traced goes on as if it had been written).
constexpr DWORD k_mutex_wait_ms = 1000;
// After a wait ran out, texts of this process try the mutex without waiting for this long, so a held
// mutex costs a caller about one wait in this time and not one per text.
constexpr DWORD k_stall_ms = 3000;

// Module-wide: read without the mutex on the fast path (a stale value only delays a change).
std::atomic<DWORD> g_last_check{0};
std::atomic<bool> g_switch{false};
bool g_at_line_start = true;  // changed only under the mutex
std::atomic<DWORD> g_stalled_at{0};  // tick count of the last wait that ran out, 0 when none is recent

// Every character between "<secret>" and the next "<" (or the end) becomes "*". One pass over the text:
// only a "<" can start the marker.
void mask_secrets(wchar_t* text, size_t length) {
    wchar_t* const end = text + length;
    wchar_t* p = text;
    while ((p = const_cast<wchar_t*>(vd::trace_find(p, end, L'<'))) != end) {
        if (static_cast<size_t>(end - p) < k_secret_marker_length ||
            memcmp(p, k_secret_marker, k_secret_marker_length * sizeof(wchar_t)) != 0) {
            ++p;
            continue;
        }
        p += k_secret_marker_length;
        // The "<" that ends the secret may start the next marker.
        while (p < end && *p != L'<') *p++ = L'*';
    }
}

// The switch is on when any user hive (or, for a hive without the key, the machine) holds the DWORD 1.
bool read_switch() {
    wchar_t name[256];
    for (DWORD index = 0; RegEnumKeyW(HKEY_USERS, index, name, 256) == ERROR_SUCCESS; ++index) {
        vd::trace_buffer path;
        if (!path.append(name) || !path.append(L'\\') || !path.append(k_switch_key)) return false;
        vd::unique_hkey key;
        if (RegOpenKeyExW(HKEY_USERS, path.text(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS &&
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.text(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
            continue;
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(key.get(), k_switch_value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
            type != REG_DWORD || size != sizeof(DWORD))
            continue;
        DWORD value = 0;
        size = sizeof value;
        if (RegQueryValueExW(key.get(), k_switch_value, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD && value == 1)
            return true;
    }
    return false;
}

// How long a text may wait for the mutex now: the full wait, or none while a recent wait ran out.
DWORD mutex_wait_now(DWORD now) {
    const DWORD stalled = g_stalled_at.load(std::memory_order_relaxed);
    return stalled != 0 && now - stalled < k_stall_ms ? 0 : k_mutex_wait_ms;
}

// Owns the trace mutex (local namespace, shared-object security) for one text, when it can be had in
// the bounded wait. may_write() is false only when the mutex exists and was not had; a mutex that
// cannot be made at all leaves the writers unserialised, as they always were then.
class trace_mutex_hold {
public:
    explicit trace_mutex_hold(DWORD now)
        : handle_(create_named_mutex_within(k_mutex_name, false, mutex_wait_now(now), &owned_)) {
        if (!handle_) return;
        g_stalled_at.store(owned_ ? 0 : (now ? now : 1), std::memory_order_relaxed);
    }
    ~trace_mutex_hold() {
        if (handle_ && owned_) ReleaseMutex(handle_.get());
    }
    trace_mutex_hold(const trace_mutex_hold&) = delete;
    trace_mutex_hold& operator=(const trace_mutex_hold&) = delete;
    bool may_write() const { return !handle_ || owned_; }

private:
    bool owned_ = false;
    vd::unique_handle handle_;
};

// "<temporary folder>TraceFile.vd"; the folder already ends in a backslash.
bool trace_file_path(vd::trace_buffer& path) {
    const DWORD needed = GetTempPathW(0, nullptr);
    if (needed == 0) return false;
    std::unique_ptr<wchar_t[]> folder(new (std::nothrow) wchar_t[needed + 13]);
    if (!folder) return false;
    const DWORD got = GetTempPathW(needed + 13, folder.get());
    if (got == 0 || got >= needed + 13) return false;
    return path.append(folder.get(), got) && path.append(k_file_name);
}

void write_line_prefix(vd::trace_buffer& out) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    auto two = [&](WORD v) {
        const wchar_t d[2] = {static_cast<wchar_t>(L'0' + v / 10 % 10), static_cast<wchar_t>(L'0' + v % 10)};
        out.append(d, 2);
    };
    two(now.wHour);
    out.append(L':');
    two(now.wMinute);
    out.append(L':');
    two(now.wSecond);
    out.append(L" [");
    out.append_int(static_cast<long long>(GetCurrentProcessId()));
    out.append(L"] ");
}

// Appends the pieces of the text, each ending behind a line feed; a piece written at the start of a
// line gets the time and process prefix. Called with the mutex held.
void append_to_file(const wchar_t* text, size_t length) {
    vd::trace_buffer path;
    if (!trace_file_path(path)) return;
    vd::unique_file file(CreateFileW(path.text(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
    if (!file) return;
    DWORD written = 0;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        static const unsigned char bom[2] = {0xFF, 0xFE};
        WriteFile(file.get(), bom, 2, &written, nullptr);
        g_at_line_start = true;
    }
    vd::trace_buffer prefix;
    write_line_prefix(prefix);
    size_t start = 0;
    while (start < length) {
        const wchar_t* lf = vd::trace_find(text + start, text + length, L'\n');
        if (lf == text + length) lf = nullptr;
        const size_t end = lf ? static_cast<size_t>(lf - text) + 1 : length;
        vd::trace_buffer out;
        if (g_at_line_start) out.append(prefix.text(), prefix.length());
        g_at_line_start = false;
        if (out.append(text + start, end - start))
            WriteFile(file.get(), out.text(), static_cast<DWORD>(out.length() * sizeof(wchar_t)), &written, nullptr);
        if (lf) g_at_line_start = true;
        start = end;
    }
}

// Whether the switch is due to be read again. The elapsed time is taken modulo 2^32, so the refresh
// keeps its 3000 ms rhythm also when the tick count wraps.
bool switch_due(DWORD now) {
    const DWORD last = g_last_check.load(std::memory_order_relaxed);
    return last == 0 || now - last >= k_refresh_ms;
}

}  // namespace

namespace VD_trace {

void write(const wchar_t* text) noexcept {
    vd::last_error_keeper keep;
    if (!text) return;
    vd::trace_buffer copy;
    if (!copy.append(text)) return;
    mask_secrets(copy.data(), copy.length());

    const DWORD now = GetTickCount();
    if (!switch_due(now)) {
        if (!g_switch.load(std::memory_order_relaxed)) return;
        trace_mutex_hold hold(now);
        if (hold.may_write()) append_to_file(copy.text(), copy.length());
        return;
    }
    // Without the mutex the switch is still read (the registry needs no lock); only the text is lost.
    trace_mutex_hold hold(now);
    const bool on = read_switch();
    g_last_check.store(now ? now : 1, std::memory_order_relaxed);
    g_switch.store(on, std::memory_order_relaxed);
    if (on && hold.may_write()) append_to_file(copy.text(), copy.length());
}

}  // namespace VD_trace
