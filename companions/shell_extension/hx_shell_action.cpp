/*
 * Carries out one chosen command: it checks that the user's answer suits the verb, creates the
 * automation object and hands it the selected files. Control enters at run, which sends the two
 * in-place verbs to encrypt_all, a loop over the whole selection, and the other two to
 * create_file, which handles the first file. The automation reports the name of a file it created,
 * and place_at moves that file when its path differs from the target. S_FALSE is kept for a
 * cancelled command, so a success code other than S_OK from the automation becomes E_FAIL.
 */
#include "hx_shell_action.h"

#include "hx_identifiers.h"
#include "vd_handle.h"
#include "vd_path.h"
#include "vd_trace.h"

namespace {

constexpr wchar_t k_name[] = L"HX_shell_action::run";

bool wants_password(HX_shell_verb verb) { return verb == HX_shell_verb::encrypt_to_exe; }

std::wstring folder_of(const std::wstring& path) {
    const VD_path parent = VD_path(path.c_str()).get_parent();
    // A path without a parent string gives an empty folder, because a std::wstring must not be
    // built from a null pointer.
    return parent.get_string() ? parent.get_string() : L"";
}

// The returned name is the file the module wrote in `folder`; the module's caller looks for `target`.
// Both are the same unless the target's name was taken meanwhile or differs from the module's choice.
HRESULT place_at(const std::wstring& folder, BSTR written_name, const std::wstring& target) {
    if (!written_name) return E_FAIL;
    VD_path written(folder.c_str());
    written.append_component(written_name);
    if (written.equals(VD_path(target.c_str()))) return S_OK;
    // With no replace flag the move fails if the target already exists, so an existing file is not
    // overwritten. MOVEFILE_COPY_ALLOWED lets the move cross volumes.
    if (!MoveFileExW(written.get_string(), target.c_str(), MOVEFILE_COPY_ALLOWED)) {
        VD_trace::last_error(k_name);
        VD_trace::message(k_name, L"The new file stays at %s.\n", written.get_string());
        return E_FAIL;
    }
    return S_OK;
}

}  // namespace

HRESULT HX_shell_action::run(const HX_shell_answer& answer) {
    const bool fits = wants_password(verb_) ? answer.what == HX_shell_answer::kind::password
                                            : answer.what == HX_shell_answer::kind::key;
    if (!fits) {
        // A real cancel passes silently and a wrong kind of answer is traced; both return before
        // any automation object is created.
        if (answer.what != HX_shell_answer::kind::cancel)
            VD_trace::message(k_name, L"The answer does not fit the command: the user cancels.\n");
        return S_FALSE;
    }
    vd::com_ptr<HX_automation_ex5_i> automation;
    HRESULT hr = CoCreateInstance(CLSID_HxAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_HX_automation_ex5_i,
                                  automation.put_void());
    if (FAILED(hr)) {
        VD_trace::error(k_name, static_cast<DWORD>(hr));
        return hr;
    }
    if (verb_ == HX_shell_verb::encrypt || verb_ == HX_shell_verb::encrypt_with_wipe)
        return encrypt_all(automation.get(), answer.key_id);
    return create_file(automation.get(), answer);
}

HRESULT HX_shell_action::encrypt_all(HX_automation_ex5_i* automation, const GUID& key_id) {
    HRESULT result = S_OK;
    for (const std::wstring& file : selection_.files()) {
        const HRESULT hr = verb_ == HX_shell_verb::encrypt_with_wipe
                               ? automation->encrypt_file_with_wiping(file.c_str(), &key_id)
                               : automation->encrypt_file(file.c_str(), &key_id);
        if (hr != S_OK) {
            VD_trace::message(k_name, L"Encrypting %s answered 0x%08X.\n", file.c_str(), static_cast<unsigned>(hr));
            // The loop goes on after a failure and the last failure wins: S_OK, E_ACCESSDENIED,
            // S_OK returns E_ACCESSDENIED. S_FALSE turns into E_FAIL here, or the menu would
            // report it as a cancel.
            result = FAILED(hr) ? hr : E_FAIL;
        }
    }
    return result;
}

// Needs a non-empty selection, since front() is undefined on an empty vector; InvokeCommand
// ensures this by refusing to run until a selection was read successfully.
HRESULT HX_shell_action::create_file(HX_automation_ex5_i* automation, const HX_shell_answer& answer) {
    // One new file per command: the module hands over one source with its target.
    const std::wstring& source = selection_.files().front();
    if (selection_.files().size() > 1)
        VD_trace::message(k_name, L"Only the first of %u files is packed.\n",
                          static_cast<unsigned>(selection_.files().size()));
    const bool exe = verb_ == HX_shell_verb::encrypt_to_exe;
    // The module's target names the folder; a selection made in the shell itself has none, and the new
    // file goes beside its source.
    const std::wstring& target = selection_.target();
    const std::wstring folder = folder_of(target.empty() ? source : target);
    vd::unique_bstr written;
    const HRESULT hr = exe ? automation->create_selfextractor(source.c_str(), folder.c_str(),
                                                              answer.password.get_string(), written.put())
                           : automation->create_attachment(source.c_str(), folder.c_str(), &answer.key_id,
                                                           written.put());
    if (hr != S_OK) {
        VD_trace::message(k_name, L"Creating the file for %s answered 0x%08X.\n", source.c_str(),
                          static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    return target.empty() ? S_OK : place_at(folder, written.get(), target);
}
