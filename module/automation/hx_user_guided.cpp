#include "hx_user_guided.h"

#include "hx_data_object.h"
#include "hx_encryption.h"
#include "hx_shell_verbs.h"
#include "vd_handle.h"
#include "vd_trace.h"

namespace {

// One command on a data object made for it: the object is the action's own, with the one reference it
// was built with, released when the command is over.
void request(const wchar_t* verb, const VD_path& file, const VD_path* target) {
    vd::com_ptr<HX_data_object> data(new HX_data_object());
    data->add_file(file.get_string());
    if (target) data->set_target(*target);
    hx_di_invoke_command(verb, data.get());
}

// Whether the new file is there now, looked up afresh (no cached facts from before the command).
HRESULT judge(const wchar_t* trace_name, const VD_path& target, BSTR* file_name, const wchar_t* missing) {
    const VD_path written(target.get_string());
    if (!written.exists()) {
        VD_trace::message(trace_name, missing);
        return 1;
    }
    if (file_name) {
        const VD_path name = written.get_file_name();
        *file_name = SysAllocString(name.get_string() ? name.get_string() : L"");
        if (!*file_name) return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace

HRESULT user_guided_attachment(const wchar_t* trace_name, const VD_path& source, const VD_path& target,
                               BSTR* file_name) {
    request(hx_shell_verbs::create_attachment, source, &target);
    return judge(trace_name, target, file_name, L"File is not present after encryption!\n");
}

HRESULT user_guided_selfextractor(const wchar_t* trace_name, const VD_path& source, const VD_path& target,
                                  BSTR* file_name) {
    request(hx_shell_verbs::encrypt_to_exe, source, &target);
    return judge(trace_name, target, file_name, L"File is not present after self encryption!\n");
}

HRESULT user_guided_encrypt(const wchar_t* trace_name, const VD_path& path, bool wipe) {
    request(wipe ? hx_shell_verbs::encrypt_with_wipe : hx_shell_verbs::encrypt, path, nullptr);
    if (HX_encryption::is_file_encrypted(VD_path(path.get_string()))) return S_OK;
    VD_trace::message(trace_name, L"User guided encryption failed or was aborted!\n");
    return 1;
}
