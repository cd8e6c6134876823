// Encrypted self-extracting executables.
#include "hx_automation_impl.h"

#include "hx_driver_names.h"
#include "hx_encryption.h"
#include "hx_se_detection.h"
#include "hx_se_encrypt_task.h"
#include "hx_user_guided.h"
#include "vd_com_boundary.h"
#include "vd_file_type.h"
#include "vd_module.h"
#include "vd_new_file.h"
#include "vd_path.h"
#include "vd_trace.h"

#include <shlobj.h>

namespace {

constexpr wchar_t k_trace_name[] = L"HX_automation_impl::create_selfextractor";
constexpr wchar_t k_stub_name[] = L"QorlexSelfExtractorStub.exe";
// Appended to the output name: the driver creates the file in its plain view, so the executable is not
// encrypted again by the folder it is written to. Where no driver takes the marker it stays part of the
// name, and the build's file is given the target's name afterwards (settled_name).
constexpr const auto& k_plain_view_marker = hx_driver_names::plain;

void register_stub() {
    VD_path stub = VD_path(static_cast<HMODULE>(get_module_instance())).get_parent();
    stub.append_component(k_stub_name);
    HX_se_initialize_encryption(stub);
}

// The name the build writes: the target in the driver's plain view, unless the destination is a
// removable-media container, where the target itself.
VD_path output_name(const VD_path& destination, const VD_path& target) {
    VD_path output = target;
    if (!HX_encryption::is_rm_protected(destination, nullptr)) output.append(k_plain_view_marker);
    return output;
}

bool name_taken(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

// The name the build's file has on disk once settled. Where a driver took the marker, the file is there
// under the target's own name. Where none did, the target is not there but the marked name is, as a file
// of its own: it is moved to the target's name, never over a file that took that name meanwhile (the
// next free name then, as the target's was chosen). Whatever the outcome, the caller checks the file.
VD_path settled_name(const VD_path& target, const VD_path& output) {
    if (output == target || target.exists() || !output.exists()) return target;
    VD_path name = target;
    for (int attempt = 0; attempt < 3 && name.is_not_empty(); ++attempt) {
        if (MoveFileW(output.get_string(), name.get_string())) return name;  // never replaces
        if (!name_taken(GetLastError())) break;
        name = target.make_unique();
    }
    VD_trace::last_error(k_trace_name);
    return target;
}

// Removes what a build left under both names.
void remove_build(const VD_path& target, const VD_path& output) {
    DeleteFileW(target.get_string());
    if (output != target) DeleteFileW(output.get_string());
}

HRESULT build_with_password(const VD_path& source, const VD_path& destination, const VD_path& wanted,
                            const wchar_t* password, BSTR* file_name) {
    std::unique_ptr<HX_se_encrypt_task> task =
        HX_se_encrypt_task::get_instance(source, output_name(destination, wanted.make_unique()), password);
    if (!task) return E_FAIL;
    // The name is taken only now, as the file is created where none is (the scan took its time): a file
    // another program put at the chosen name meanwhile stays as it is and the build gets the next free
    // name. From here the target is this call's own file, which a failure may delete.
    VD_new_file created;
    const auto view = [&destination](const VD_path& name) { return output_name(destination, name); };
    if (!created.create(wanted, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, view)) {
        VD_trace::message(k_trace_name, L"Unable to create the output file: '%s'\n", wanted.get_string());
        VD_trace::last_error(k_trace_name);
        return E_FAIL;
    }
    const VD_path target = created.path();
    const VD_path output = output_name(destination, target);
    task->set_output(output, created.release());
    task->start();
    task->wait();
    const bool stopped = task->is_stopped();
    const bool failed = task->is_failed();
    task.reset();  // lets go of the target file
    if (stopped) {
        remove_build(target, output);
        SHChangeNotify(SHCNE_DELETE, SHCNF_PATHW, target.get_string(), nullptr);
        return failed ? E_FAIL : S_FALSE;
    }
    // The answer names the file on disk: it must be there under the settled name, and be a
    // self-extractor (the build ends with the magic), or nothing is reported and nothing is left.
    const VD_path settled = settled_name(target, output);
    if (!HX_se_detection::is_selfextractor(settled.get_string())) {
        VD_trace::message(k_trace_name, L"File is not present under its name after self encryption!\n");
        remove_build(settled, output);
        return E_FAIL;
    }
    SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW, settled.get_string(), nullptr);
    if (file_name) *file_name = settled.get_file_name().to_bstr();
    return S_OK;
}

}  // namespace

STDMETHODIMP HX_automation_impl::create_selfextractor(LPCWSTR source, LPCWSTR destination_folder, LPCWSTR password,
                                                      BSTR* file_name) noexcept {
    return vd::com_boundary(k_trace_name, [&]() -> HRESULT {
        VD_trace::enter(k_trace_name);
        if (file_name) *file_name = nullptr;
        const VD_path src(source ? source : L"");
        const VD_path dst(destination_folder ? destination_folder : L"");
        if (!src.exists()) {
            VD_trace::message(k_trace_name, L"Source is missing. Doing nothing!\n");
            return 3;
        }
        // A device name ("NUL", "COM1", "aux.txt") in any folder passes for an existing file.
        if (vd::kind_of(src.get_string()) == vd::opened_kind::device) {
            VD_trace::message(k_trace_name, L"Path is not a file!\n");
            return E_FAIL;
        }
        if (!dst.exists()) {
            VD_trace::message(k_trace_name, L"Destination folder is missing. Doing nothing!\n");
            return 3;
        }
        // An empty password would let anyone open the archive by pressing Enter; null asks the user.
        if (password && !*password) {
            VD_trace::message(k_trace_name, L"Password is empty. Doing nothing!\n");
            return E_FAIL;
        }
        if (password) register_stub();
        VD_path target = dst;
        target.append_component((src.get_base_name() + L".exe").get_string());
        if (!password) return user_guided_selfextractor(k_trace_name, src, target.make_unique(), file_name);
        return build_with_password(src, dst, target, password, file_name);
    });
}
