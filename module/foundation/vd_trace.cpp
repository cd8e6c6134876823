// The trace operations: each builds its line and hands it to VD_trace::write.
#include "vd_trace.h"

#include "vd_guid.h"
#include "vd_handle.h"
#include "vd_interface_association.h"
#include "vd_module.h"
#include "vd_trace_buffer.h"

#include <cwchar>

namespace {

bool has_colon(const wchar_t* name) {
    // A null name counts as having no colon, so it is treated like a plain function name.
    if (!name) return false;
    const wchar_t* end = name + vd::trace_length(name);
    return vd::trace_find(name, end, L':') != end;
}
const wchar_t* or_empty(const wchar_t* s) { return s ? s : L""; }

// The module's file name without folder and extension ("QorlexAutomation"), kept per instance handle
// because it cannot change while the module is loaded. Nothing to destroy: static objects destroyed at
// unload may still trace from their destructors.
class module_prefix_cache {
public:
    // False with *failure set when the system cannot name the module.
    bool get(vd::trace_buffer& out, DWORD* failure) {
        const HINSTANCE instance = get_module_instance();
        AcquireSRWLockShared(&lock_);
        const bool hit = known_ && instance == instance_;
        // Copied while the shared lock is held, so a thread refilling prefix_ cannot change it
        // midway. A hit that fails here is lack of memory, and *failure stays untouched.
        const bool ok = hit && out.append(prefix_);
        ReleaseSRWLockShared(&lock_);
        if (hit) return ok;
        wchar_t path[261] = {};
        const DWORD n = GetModuleFileNameW(instance, path, 260);
        if (n == 0) {
            if (failure) *failure = GetLastError();
            return false;
        }
        // A path that does not fit returns 260, the size passed in; the array has one element
        // more, so index 260 is valid for the terminator.
        path[n < 260 ? n : 260] = 0;
        if (wchar_t* dot = wcsrchr(path, L'.')) *dot = 0;
        const wchar_t* slash = wcsrchr(path, L'\\');
        const wchar_t* name = slash ? slash + 1 : path;
        // Two threads may both miss and get here; the lock makes them store one after the other,
        // and for the same module they store the same name.
        AcquireSRWLockExclusive(&lock_);
        wcsncpy(prefix_, name, 260);
        // wcsncpy adds no terminator when the name fills all 260 characters.
        prefix_[260] = 0;
        instance_ = instance;
        known_ = true;
        ReleaseSRWLockExclusive(&lock_);
        return out.append(name);
    }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
    bool known_ = false;
    HINSTANCE instance_ = nullptr;
    wchar_t prefix_[261] = {};
};

module_prefix_cache g_module_prefix;
module_prefix_cache& module_prefix() { return g_module_prefix; }

void emit(const vd::trace_buffer& line) { VD_trace::write(line.text()); }

// "P:%4d,T:%4d "
bool append_ids(vd::trace_buffer& out) {
    // Width 4 pads short ids and never cuts long ones: 52 becomes "  52", 12345 stays "12345".
    return out.append(L"P:", 2) && out.append_int(static_cast<int>(GetCurrentProcessId()), 4) &&
           out.append(L",T:", 3) && out.append_int(static_cast<int>(GetCurrentThreadId()), 4) && out.append(L' ');
}

// The module prefix and "!" for a name without a colon; nothing for a class member's name.
void append_module_part(vd::trace_buffer& out, const wchar_t* name) {
    if (has_colon(name)) return;
    const size_t before = out.length();
    // The length check avoids a lone "!" when the module name is empty.
    if (module_prefix().get(out, nullptr) && out.length() > before) out.append(L'!');
}

// A text that becomes part of a format: "%" must stay a plain character.
bool append_escaped(vd::trace_buffer& out, const wchar_t* text) {
    for (const wchar_t* p = text; p && *p; ++p) {
        const wchar_t* percent = vd::trace_find(p, L'%');
        if (!percent) return out.append(p);
        if (!out.append(p, static_cast<size_t>(percent - p)) || !out.append(L"%%", 2)) return false;
        // Continues after the percent sign, since ++p steps over it: "50%x" becomes "50%%x", which
        // the later expansion turns back into "50%x".
        p = percent;
    }
    return true;
}

void write_error_line(const wchar_t* name, DWORD code) {
    DWORD lookup = code;
    const wchar_t* special = L"";
    // Codes with any of these bits set are looked up without them but printed whole: 0x00100005
    // fetches the system text of 5 and shows as "SpecialError: 0x00100005".
    if (code & 0x0FF00000u) {
        lookup &= ~0x0FF00000u;
        special = L"Special";
    }
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the call stores a LocalAlloc pointer through the cast argument, which
    // owned then holds. IGNORE_INSERTS is needed because no arguments are supplied for
    // placeholders such as %1.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                       FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                   nullptr, lookup, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    vd::unique_hlocal owned(text);
    vd::trace_buffer line;
    // The first format has no newline because system messages normally end with their own; the
    // fallback adds one.
    const bool ok = (n && text) ? line.append_formatf(L"%s: %sError: 0x%08x ==> %s", or_empty(name), special, code, text)
                                : line.append_formatf(L"%s: %sError: 0x%08x\n", or_empty(name), special, code);
    if (ok) emit(line);
}

void write_counted(const wchar_t* name, const wchar_t* what, const void* object, long count) {
    const wchar_t* colon = name ? vd::trace_find(name, L':') : nullptr;
    // Keeps only the class part: "Widget::Create" gives "Widget", and the operation's name is then
    // put after "::". A name without a colon is used whole, a null one as empty.
    const size_t class_length = name ? (colon ? static_cast<size_t>(colon - name) : vd::trace_length(name)) : 0;
    vd::trace_buffer line;
    if (append_ids(line) && line.append(or_empty(name), class_length) && line.append(L"::", 2) &&
        line.append(what) && line.append_formatf(L"[%p](%d) %s \r\n", object, static_cast<int>(count),
                                                 count == 0 ? L"Dead!" : L""))
        emit(line);
}

}  // namespace

namespace VD_trace {

void enter(const wchar_t* name, int code, const wchar_t* format, ...) noexcept {
    vd::last_error_keeper keep;
    vd::trace_buffer line;
    if (!append_ids(line)) return;
    if (!has_colon(name)) {
        DWORD failure = 0;
        const size_t before = line.length();
        if (module_prefix().get(line, &failure)) {
            if (line.length() > before) line.append(L'!');
        } else if (failure) {
            // The lookup failure gets a line of its own, written before the entry line, which then
            // goes on without a module part. A failure of 0 means only the append failed.
            write_error_line(name, failure);
            SetLastError(failure);
        }
    }
    bool ok = line.append(or_empty(name)) && line.append(L'[') && line.append_int(code);
    if (format) {
        va_list args;
        // Started whatever ok holds, so that va_end below always has its match; the && chain skips
        // the expansion after an earlier failure.
        va_start(args, format);
        ok = ok && line.append(L"](", 2) && line.append_format(format, args) && line.append(L")\n", 2);
        va_end(args);
    } else {
        ok = ok && line.append(L"]\n", 2);
    }
    if (ok) emit(line);  // a format the runtime refuses drops the line
}

void message(const wchar_t* name, const wchar_t* format, ...) noexcept {
    vd::last_error_keeper keep;
    // The line up to the caller's text becomes part of the format that the arguments expand.
    vd::trace_buffer pattern;
    if (!append_ids(pattern)) return;
    if (!has_colon(name)) {
        vd::trace_buffer prefix;
        module_prefix().get(prefix, nullptr);
        // The prefix is built in its own buffer so that it can be escaped: a "%" in a module's
        // file name would otherwise consume one of the caller's arguments.
        if (!append_escaped(pattern, prefix.text()) || !pattern.append(L'!')) return;
    }
    if (!append_escaped(pattern, or_empty(name)) || !pattern.append(L": ", 2) || !pattern.append(or_empty(format)))
        return;
    vd::trace_buffer line;
    va_list args;
    va_start(args, format);
    // Expands heading and caller's text in one pass. For name "load" and format "n=%d\n" the
    // pattern ends in "load: n=%d\n", and only %d takes an argument.
    const bool ok = line.append_format(pattern.text(), args);
    va_end(args);
    if (ok) emit(line);
}

void error(const wchar_t* name, DWORD code) noexcept {
    vd::last_error_keeper keep;
    write_error_line(name, code);
}

void last_error(const wchar_t* name) noexcept {
    vd::last_error_keeper keep;
    // The code is read as the argument, before building the line makes system calls that could
    // change it.
    write_error_line(name, GetLastError());
}

void interface_request(const wchar_t* name, int code, const IID* iid) noexcept {
    vd::last_error_keeper keep;
    vd::trace_buffer line;
    if (!append_ids(line)) return;
    append_module_part(line, name);
    const wchar_t* which = L"";
    // Declared outside the branch because which may point into it until the line has been
    // appended.
    VD_guid text;
    if (iid) {
        which = interface_names().find(*iid);
        // An interface without a known name is shown by its GUID text; a null iid leaves the
        // parentheses empty.
        if (!which) {
            text = VD_guid(*iid);
            which = text.get_string();
        }
    }
    if (line.append(or_empty(name)) && line.append(L'[') && line.append_int(code) && line.append(L"](", 2) &&
        line.append(which) && line.append(L")\r\n", 3))
        emit(line);
}

void add_ref(const wchar_t* name, const void* object, long count) noexcept {
    vd::last_error_keeper keep;
    write_counted(name, L"AddRef", object, count);
}

void release(const wchar_t* name, const void* object, long count) noexcept {
    vd::last_error_keeper keep;
    // The object's address is only printed, never followed, so this may run after the object has
    // been destroyed; name must still be valid.
    write_counted(name, L"Release", object, count);
}

}  // namespace VD_trace
