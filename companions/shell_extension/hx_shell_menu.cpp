/*
 * Carries out a shell menu command on the files the shell hands over. Initialize reads them into
 * selection_ and records in initialised_ whether that worked; InvokeCommand then looks the verb up
 * in the command table, asks the user and runs the action on that selection. Initialize must
 * therefore succeed before InvokeCommand can do any work. Calls outside this narrow use go to
 * contract_refusal instead of getting an error code.
 */
#include "hx_shell_menu.h"

#include "contract_refusal.h"
#include "hx_shell_verbs.h"
#include "vd_com_boundary.h"
#include "vd_string.h"
#include "vd_trace.h"

#include <cwchar>
#include <iterator>

namespace {

// The one list of verbs: hx_find_command returns pointers into it, and a verb without a row here
// is refused by InvokeCommand.
const HX_shell_command k_commands[] = {
    {HX_shell_verb::encrypt, hx_shell_verbs::encrypt, L"Encrypt", L"Encrypts the selected files in place."},
    {HX_shell_verb::encrypt_with_wipe, hx_shell_verbs::encrypt_with_wipe, L"Encrypt and wipe",
     L"Encrypts the selected files and securely deletes the plain copies."},
    {HX_shell_verb::create_attachment, hx_shell_verbs::create_attachment, L"Create encrypted attachment",
     L"Wraps the selected file into an encrypted attachment."},
    {HX_shell_verb::encrypt_to_exe, hx_shell_verbs::encrypt_to_exe, L"Encrypt to self-extracting file",
     L"Packs the selection into a password-protected self-extracting file."},
};

}  // namespace

// The table is static, so the caller must not free it; count is written unconditionally and must
// not be null.
const HX_shell_command* hx_shell_commands(size_t* count) {
    *count = std::size(k_commands);
    return k_commands;
}

// Case is ignored; a null or unknown verb gives nullptr.
const HX_shell_command* hx_find_command(const wchar_t* verb) {
    if (!verb) return nullptr;
    for (const auto& c : k_commands)
        if (_wcsicmp(c.name, verb) == 0) return &c;
    return nullptr;
}

// The widened copy dies on return, which is harmless because the result points into the table and
// not into the text.
const HX_shell_command* hx_find_command(const char* verb) {
    if (!verb) return nullptr;
    const VD_string wide(verb);
    return hx_find_command(wide.get_string());
}

HX_shell_menu::HX_shell_menu() { VD_trace::enter(L"HX_shell_menu::HX_shell_menu"); }

HX_shell_menu::~HX_shell_menu() { VD_trace::enter(L"HX_shell_menu::~HX_shell_menu"); }

STDMETHODIMP HX_shell_menu::QueryInterface(REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    VD_trace::interface_request(L"HX_shell_menu::QueryInterface", 0, &riid);
    // The base gets the first try and returns at once on success, so the AddRef below covers just
    // the two interfaces added here.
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
        // Set from each call, so a failed second Initialize also withdraws an earlier selection.
        initialised_ = SUCCEEDED(hr);
        return hr;
    });
}

// The handler's contract with the module is Initialize and InvokeCommand with one of the four verbs as
// narrow text in the plain command block; the product's own handler gives everything else (the menu's
// building, its texts, verbs by menu position or as wide text) a meaning of its own. Refused loudly.
STDMETHODIMP HX_shell_menu::QueryContextMenu(HMENU, UINT, UINT, UINT, UINT) noexcept {
    contract_refusal::refuse(L"HX_shell_menu", L"QueryContextMenu is not part of the shell extension's interface\n");
}

STDMETHODIMP HX_shell_menu::GetCommandString(UINT_PTR, UINT, UINT*, CHAR*, UINT) noexcept {
    contract_refusal::refuse(L"HX_shell_menu", L"GetCommandString is not part of the shell extension's interface\n");
}

STDMETHODIMP HX_shell_menu::InvokeCommand(CMINVOKECOMMANDINFO* info) noexcept {
    return vd::com_boundary(L"HX_shell_menu::InvokeCommand", [&]() -> HRESULT {
        VD_trace::enter(L"HX_shell_menu::InvokeCommand");
        // The size is checked before other fields are read, because a shorter block may not
        // contain them.
        if (!info || info->cbSize < sizeof(CMINVOKECOMMANDINFO)) return E_INVALIDARG;
        // A verb given by menu position is a small number stored in the pointer, such as 2, so it
        // must be caught before lpVerb is read as text. A null verb counts as one too.
        if (info->cbSize != sizeof(CMINVOKECOMMANDINFO) || (info->fMask & CMIC_MASK_UNICODE) ||
            IS_INTRESOURCE(info->lpVerb))
            contract_refusal::refuse(L"HX_shell_menu",
                                     L"A command block other than the plain one with a narrow verb is not part "
                                     L"of the shell extension's interface\n");
        const HX_shell_command* command = hx_find_command(info->lpVerb);
        if (!command) {
            const VD_string verb(info->lpVerb);
            wchar_t text[300];
            _snwprintf(text, std::size(text), L"verb %s is not part of the shell extension's interface\n",
                       verb.get_string() ? verb.get_string() : L"");
            // _snwprintf writes no terminator when the text fills the buffer, so a long verb needs
            // this one at index 299.
            text[std::size(text) - 1] = 0;
            // The code below relies on refuse not returning: command is null here and is
            // dereferenced further down.
            contract_refusal::refuse(L"HX_shell_menu", text);
        }
        if (!initialised_) {
            VD_trace::message(L"HX_shell_menu::InvokeCommand", L"No files were chosen!\n");
            return E_UNEXPECTED;
        }
        VD_trace::message(L"HX_shell_menu::InvokeCommand", L"Command %s on %u file(s).\n", command->name,
                          static_cast<unsigned>(selection_.files().size()));
        const HX_shell_answer answer = HX_shell_user::ask(command->name);
        const HRESULT hr = HX_shell_action(command->verb, selection_).run(answer);
        // S_FALSE is a success code, so a caller testing SUCCEEDED would take a cancelled command
        // for a finished one. It becomes a failure instead: ERROR_CANCELLED is 1223, which gives
        // 0x800704C7.
        return hr == S_FALSE ? HRESULT_FROM_WIN32(ERROR_CANCELLED) : hr;
    });
}
