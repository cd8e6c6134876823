#pragma once
// The extension's context-menu handler: the product's four commands on the chosen files. It reads the
// selection when it is initialised, keeps no reference to the data object, and asks its user when a
// command is invoked.
#include "hx_shell_action.h"
#include "hx_shell_selection.h"
#include "vd_com.h"

class HX_shell_menu : public IShellExtInit, public IContextMenu, public VD_com {
public:
    HX_shell_menu();
    ~HX_shell_menu() override;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) noexcept override;
    STDMETHODIMP_(ULONG) AddRef() noexcept override { return VD_com::AddRef(); }
    STDMETHODIMP_(ULONG) Release() noexcept override { return VD_com::Release(); }

    // IShellExtInit
    STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY prog_id) noexcept override;
    // IContextMenu
    STDMETHODIMP QueryContextMenu(HMENU menu, UINT index, UINT first, UINT last, UINT flags) noexcept override;
    STDMETHODIMP InvokeCommand(CMINVOKECOMMANDINFO* info) noexcept override;
    STDMETHODIMP GetCommandString(UINT_PTR command, UINT type, UINT* reserved, CHAR* name,
                                  UINT size) noexcept override;

private:
    HX_shell_selection selection_;
    bool initialised_ = false;
};

// The four commands in menu order, with their verbs.
struct HX_shell_command {
    HX_shell_verb verb;
    const wchar_t* name;  // the verb as text
    const wchar_t* menu_text;
    const wchar_t* help_text;
};
const HX_shell_command* hx_shell_commands(size_t* count);
// The command of a verb given as narrow or wide text (case-insensitive), or null.
const HX_shell_command* hx_find_command(const char* verb);
const HX_shell_command* hx_find_command(const wchar_t* verb);
