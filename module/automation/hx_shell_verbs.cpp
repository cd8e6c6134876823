/*
 * Plays the shell's part towards the context-menu handler: create it, initialise it with the data
 * object, then invoke the verb on its menu interface. Each step needs the one before, so the first
 * failure is traced and ends the attempt. The caller gets no result back.
 */
#include "hx_shell_verbs.h"

#include "vd_handle.h"
#include "vd_string.h"
#include "vd_trace.h"

namespace {

constexpr wchar_t k_name[] = L"HX_automation_impl::hx_di_invoke_command";

void invoke(const wchar_t* verb, IDataObject* data) {
    vd::com_ptr<IUnknown> handler;
    HRESULT hr = CoCreateInstance(CLSID_hx_shell_extension, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  handler.put_void());
    if (FAILED(hr)) {
        VD_trace::error(k_name, static_cast<DWORD>(hr));
        return;
    }
    vd::com_ptr<IShellExtInit> init;
    if (FAILED(hr = handler.query(IID_IShellExtInit, init))) {
        VD_trace::error(k_name, static_cast<DWORD>(hr));
        return;
    }
    if (FAILED(hr = init->Initialize(nullptr, data, nullptr))) {
        // A handler that refused its selection has nothing to act on.
        VD_trace::error(k_name, static_cast<DWORD>(hr));
        return;
    }
    vd::com_ptr<IContextMenu> menu;
    if (FAILED(hr = handler.query(IID_IContextMenu, menu))) {
        VD_trace::error(k_name, static_cast<DWORD>(hr));
        return;
    }
    VD_string verb_text(verb);
    // Fields not set below stay zero: no owner window, no parameters, and an nShow of 0, which is
    // SW_HIDE.
    CMINVOKECOMMANDINFO info{};
    // 56 bytes is the 64-bit layout; with 32-bit pointers the structure has 36, and the build
    // stops here.
    static_assert(sizeof(CMINVOKECOMMANDINFO) == 56, "the command block the handler expects");
    info.cbSize = sizeof(CMINVOKECOMMANDINFO);
    info.lpVerb = verb_text.get_ansi_string();
    if (!info.lpVerb) {
        // A null verb would be read as a menu position.
        VD_trace::message(k_name, L"The verb has no narrow form!\n");
        return;
    }
    menu->InvokeCommand(&info);
}

}  // namespace

void hx_di_invoke_command(const wchar_t* verb, IDataObject* data) noexcept {
    VD_trace::enter(k_name, 0, L"Verb: '%s'", verb ? verb : L"");
    if (!verb || !*verb || !data) return;
    try {
        // Has to outlive the handler's interfaces. They are locals of invoke, so they are released
        // before this object is destroyed.
        vd::com_init com;
        invoke(verb, data);
    } catch (...) {
        VD_trace::message(k_name, L"Invoking the shell verb failed!\n");
    }
}
