#pragma once
// What the extension does once its user has answered: the work itself goes through the module's own
// keyed routes (HxAutomation, created through the registry as any client creates it), and a new file is
// left at the target path the module named.
#include "hx_identifiers.h"
#include "hx_shell_selection.h"
#include "hx_shell_user.h"

enum class HX_shell_verb { encrypt, encrypt_with_wipe, create_attachment, encrypt_to_exe };

class HX_shell_action {
public:
    HX_shell_action(HX_shell_verb verb, const HX_shell_selection& selection) : verb_(verb), selection_(selection) {}

    // S_OK when the work was done for every file, S_FALSE when the user cancelled, else a failure.
    HRESULT run(const HX_shell_answer& answer);

private:
    HRESULT encrypt_all(HX_automation_ex5_i* automation, const GUID& key_id);
    HRESULT create_file(HX_automation_ex5_i* automation, const HX_shell_answer& answer);

    HX_shell_verb verb_;
    const HX_shell_selection& selection_;
};
