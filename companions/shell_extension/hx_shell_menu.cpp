/*
 * Offers the commands in the shell's context menu and runs the one the user picks. Initialize
 * reads the selection into the object, QueryContextMenu inserts one entry per row of the command
 * table, and InvokeCommand finds the row again, asks the user and passes verb, selection and
 * answer to HX_shell_action. The row's position in the table is the link between these calls: it
 * serves as the command's offset in the menu, in GetCommandString and in InvokeCommand. Initialize
 * must have succeeded before a command is invoked.
 */
#include "hx_shell_menu.h"

#include "hx_shell_verbs.h"
#include "vd_com_boundary.h"
#include "vd_string.h"
#include "vd_trace.h"

#include <cwchar>
#include <iterator>

namespace {

// Row order is menu order and also the numeric command offset, so moving a row changes both
// together. Lookup by text depends on the name column instead.
const HX_shell_command k_commands[] = {
    {HX_shell_verb::encrypt, hx_shell_verbs::encrypt, L"Encrypt", L"Encrypts the selected files in place."},
    {HX_shell_verb::encrypt_with_wipe, hx_shell_verbs::encrypt_with_wipe, L"Encrypt and wipe",
     L"Encrypts the selected files and securely deletes the plain copies."},
    {HX_shell_verb::create_attachment, hx_shell_verbs::create_attachment, L"Create encrypted attachment",
     L"Wraps the selected file into an encrypted attachment."},
    {HX_shell_verb::encrypt_to_exe, hx_shell_verbs::encrypt_to_exe, L"Encrypt to self-extracting file",
     L"Packs the selection into a password-protected self-extracting file."},
};

// Text into a caller's buffer of `size` characters, always terminated; false when it did not fit.
template <typename Char>
HRESULT copy_text(const wchar_t* text, Char* out, UINT size) {
    if (!out || size == 0) return E_INVALIDARG;
    if constexpr (sizeof(Char) == sizeof(wchar_t)) {
        // Using >= keeps room for the terminator: "Encrypt" has 7 characters, so a size of 7 is
        // refused and 8 is enough.
        if (wcslen(text) >= size) return E_NOT_SUFFICIENT_BUFFER;
        wcscpy(reinterpret_cast<wchar_t*>(out), text);
    } else {
        // The converted string object stays in scope until the copy below is finished, so the
        // narrow pointer is not used after its owner is gone.
        VD_string wide(text);
        const char* narrow = wide.get_ansi_string();
        if (!narrow) return E_FAIL;
        if (strlen(narrow) >= size) return E_NOT_SUFFICIENT_BUFFER;
        strcpy(out, narrow);
    }
    return S_OK;
}

}  // namespace

// The result points into a static table, so the caller must not free it; count must not be null.
const HX_shell_command* hx_shell_commands(size_t* count) {
    *count = std::size(k_commands);
    return k_commands;
}

const HX_shell_command* hx_find_command(const wchar_t* verb) {
    if (!verb) return nullptr;
    for (const auto& c : k_commands)
        if (_wcsicmp(c.name, verb) == 0) return &c;
    return nullptr;
}

const HX_shell_command* hx_find_command(const char* verb) {
    if (!verb) return nullptr;
    const VD_string wide(verb);
    // If the conversion leaves no string, the null check in the wide overload turns that into "not
    // found".
    return hx_find_command(wide.get_string());
}

HX_shell_menu::HX_shell_menu() { VD_trace::enter(L"HX_shell_menu::HX_shell_menu"); }

HX_shell_menu::~HX_shell_menu() { VD_trace::enter(L"HX_shell_menu::~HX_shell_menu"); }

STDMETHODIMP HX_shell_menu::QueryInterface(REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    VD_trace::interface_request(L"HX_shell_menu::QueryInterface", 0, &riid);
    // The base class answers first, and when it does no further reference is added here. The two
    // shell interfaces need their own casts because each base has a different address within the
    // object.
    if (VD_com::QueryInterface(riid, ppv) == S_OK) return S_OK;
    if (IsEqualIID(riid, IID_IShellExtInit))
        *ppv = static_cast<IShellExtInit*>(this);
    else if (IsEqualIID(riid, IID_IContextMenu))
        *ppv = static_cast<IContextMenu*>(this);
    else
        return E_NOINTERFACE;
    VD_com::AddRef();
    return S_OK;
}

STDMETHODIMP HX_shell_menu::Initialize(PCIDLIST_ABSOLUTE, IDataObject* data, HKEY) noexcept {
    return vd::com_boundary(L"HX_shell_menu::Initialize", [&]() -> HRESULT {
        VD_trace::enter(L"HX_shell_menu::Initialize");
        const HRESULT hr = selection_.read(data);
        // Set anew on each call, so a failed second Initialize also blocks commands on the earlier
        // selection.
        initialised_ = SUCCEEDED(hr);
        return hr;
    });
}

STDMETHODIMP HX_shell_menu::QueryContextMenu(HMENU menu, UINT index, UINT first, UINT last, UINT flags) noexcept {
    VD_trace::enter(L"HX_shell_menu::QueryContextMenu");
    // The shell wants only the default item here, and these commands are not defaults, so none is
    // added.
    if (flags & CMF_DEFAULTONLY) return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
    UINT added = 0;
    for (const auto& c : k_commands) {
        // Identifiers must stay within first to last, inclusive: with 100 and 102 three entries go
        // in, and the fourth stops at 103 > 102.
        if (first + added > last) break;
        if (!InsertMenuW(menu, index + added, MF_BYPOSITION | MF_STRING, first + added, c.menu_text)) break;
        ++added;
    }
    // The code part of the result must be the highest offset used plus one, which equals the
    // number added because offsets start at 0 without gaps.
    return MAKE_HRESULT(SEVERITY_SUCCESS, 0, added);
}

STDMETHODIMP HX_shell_menu::GetCommandString(UINT_PTR command, UINT type, UINT*, CHAR* name, UINT size) noexcept {
    VD_trace::enter(L"HX_shell_menu::GetCommandString");
    if (command >= std::size(k_commands)) return E_INVALIDARG;
    const HX_shell_command& c = k_commands[command];
    switch (type) {
        case GCS_VALIDATEA:
        case GCS_VALIDATEW:
            return S_OK;
        case GCS_VERBA:
            return copy_text(c.name, name, size);
        case GCS_VERBW:
            // The interface passes wide buffers through the same CHAR pointer, hence the cast;
            // size counts characters, not bytes.
            return copy_text(c.name, reinterpret_cast<wchar_t*>(name), size);
        case GCS_HELPTEXTA:
            return copy_text(c.help_text, name, size);
        case GCS_HELPTEXTW:
            return copy_text(c.help_text, reinterpret_cast<wchar_t*>(name), size);
        default:
            return E_INVALIDARG;
    }
}

STDMETHODIMP HX_shell_menu::InvokeCommand(CMINVOKECOMMANDINFO* info) noexcept {
    return vd::com_boundary(L"HX_shell_menu::InvokeCommand", [&]() -> HRESULT {
        VD_trace::enter(L"HX_shell_menu::InvokeCommand");
        if (!info || info->cbSize < sizeof(CMINVOKECOMMANDINFO)) return E_INVALIDARG;
        const HX_shell_command* command = nullptr;
        // This is only a view of the same memory; the extended fields may be read only after
        // cbSize shows that the caller supplied them.
        const auto* ex = reinterpret_cast<const CMINVOKECOMMANDINFOEX*>(info);
        if (info->cbSize >= sizeof(CMINVOKECOMMANDINFOEX) && (info->fMask & CMIC_MASK_UNICODE) && ex->lpVerbW &&
            !IS_INTRESOURCE(ex->lpVerbW))
            command = hx_find_command(ex->lpVerbW);
        else if (IS_INTRESOURCE(info->lpVerb)) {
            // A value without high bits is an offset, not a string: 2 selects the third row, and a
            // null verb counts as 0, the first row.
            const UINT_PTR position = reinterpret_cast<UINT_PTR>(info->lpVerb);
            if (position < std::size(k_commands)) command = &k_commands[position];
        } else
            command = hx_find_command(info->lpVerb);
        if (!command) {
            VD_trace::message(L"HX_shell_menu::InvokeCommand", L"Unknown command!\n");
            return E_INVALIDARG;
        }
        // After a failed read the list may be empty or partly filled, and create_file relies on a
        // first element.
        if (!initialised_) {
            VD_trace::message(L"HX_shell_menu::InvokeCommand", L"No files were chosen!\n");
            return E_UNEXPECTED;
        }
        VD_trace::message(L"HX_shell_menu::InvokeCommand", L"Command %s on %u file(s).\n", command->name,
                          static_cast<unsigned>(selection_.files().size()));
        const HX_shell_answer answer = HX_shell_user::ask(command->name);
        const HRESULT hr = HX_shell_action(command->verb, selection_).run(answer);
        // S_FALSE is a success code, so a caller testing with SUCCEEDED would take a cancel for
        // finished work; it is sent out as an error instead.
        return hr == S_FALSE ? HRESULT_FROM_WIN32(ERROR_CANCELLED) : hr;
    });
}
