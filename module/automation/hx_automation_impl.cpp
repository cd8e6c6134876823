/*
 * Holds the identity part of the automation object and a recogniser for key-store files. The three
 * is_keystore overloads form a chain: a path is opened as a VD_shared_read, that yields a handle,
 * and the handle version reads the start of the file and compares it with a fixed header. A
 * failure on the way is traced and answered with false.
 */
#include "hx_automation_impl.h"

#include "vd_com_boundary.h"
#include "vd_handle.h"
#include "vd_trace.h"

#include <cwchar>

HX_automation_impl::HX_automation_impl() { VD_trace::enter(L"HX_automation_impl::HX_automation_impl"); }

HX_automation_impl::~HX_automation_impl() { VD_trace::enter(L"HX_automation_impl::~HX_automation_impl"); }

STDMETHODIMP HX_automation_impl::QueryInterface(REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    VD_trace::interface_request(L"HX_automation_impl::QueryInterface", 0, &riid);
    if (VD_com::QueryInterface(riid, ppv) == S_OK) return S_OK;
    // All six ids get the same HX_automation_ex5_i pointer, so a new interface version needs an
    // entry here as well.
    static const IID* const own[] = {&IID_HX_automation_i,    &IID_HX_automation_ex_i,  &IID_HX_automation_ex2_i,
                                     &IID_HX_automation_ex3_i, &IID_HX_automation_ex4_i, &IID_HX_automation_ex5_i};
    for (const IID* id : own) {
        if (IsEqualIID(riid, *id)) {
            *ppv = static_cast<HX_automation_ex5_i*>(this);
            VD_com::AddRef();
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

// ---------------------------------------------------------------------------------------------------
// Key-store recogniser.

bool HX_automation_impl::is_keystore(const wchar_t* path) {
    VD_shared_read file(path);
    return is_keystore(file);
}

bool HX_automation_impl::is_keystore(VD_shared_read& file) {
    const wchar_t* path = file.path();
    VD_trace::enter(L"HX_automation_impl::is_keystore", 0, L"%s", path ? path : L"");
    const HANDLE handle = file.get();
    if (handle == INVALID_HANDLE_VALUE) {
        // The error comes from the file object, since GetLastError may have changed since the
        // open.
        VD_trace::message(L"HX_automation_impl::is_keystore", L"Unable to open file for reading: %08X\n",
                          file.open_error());
        return false;
    }
    return is_keystore(handle);
}

// Leaves the handle open, with its position behind the bytes read; a caller that goes on reading
// must seek first.
bool HX_automation_impl::is_keystore(HANDLE file) {
    constexpr wchar_t name[] = L"HX_automation_impl::is_keystore";
    try {
        // INVALID_SET_FILE_POINTER can also be a valid low half of a position, so GetLastError
        // decides.
        if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
            VD_trace::message(name, L"Unable to move to start of file: %08X\n", GetLastError());
            return false;
        }
        // One element more than is read, all zero: a short file leaves zeros behind its text, and
        // these end the comparison below.
        wchar_t buffer[257] = {};
        DWORD read = 0;
        if (!ReadFile(file, buffer, 256 * sizeof(wchar_t), &read, nullptr)) {
            VD_trace::message(name, L"Error reading file: %08X\n", GetLastError());
            return false;
        }
        // Blanks, line breaks and byte-order marks anywhere in the buffer do not count.
        wchar_t kept[257] = {};
        // At most 256 characters are kept, so the last element of kept stays zero.
        size_t k = 0;
        for (size_t i = 0; i < 256; ++i) {
            const wchar_t c = buffer[i];
            if (c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == 0xFEFF) continue;
            kept[k++] = c;
        }
        static constexpr wchar_t header[] = L"<?xmlversion=\"1.0\"?><KeyStore>";
        // The header is 30 characters long, so its terminator is not compared and other text may
        // follow. A UTF-16 file with a byte-order mark, a space after "<?xml" and a line break
        // before "<KeyStore>" matches, as those were dropped above.
        return wcsncmp(kept, header, 30) == 0;
    } catch (...) {
        VD_trace::message(name, L"Failed to check file.\n");
        return false;
    }
}

