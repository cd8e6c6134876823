// Encrypted self-extracting executables.
#include "hx_automation_impl.h"

#include "hx_encryption.h"
#include "hx_se_encrypt_task.h"
#include "hx_user_guided.h"
#include "vd_com_boundary.h"
#include "vd_module.h"
#include "vd_path.h"
#include "vd_trace.h"

#include <shlobj.h>

namespace {

constexpr wchar_t k_trace_name[] = L"HX_automation_impl::create_selfextractor";
constexpr wchar_t k_stub_name[] = L"QorlexSelfExtractorStub.exe";
// Appended to the output name: the driver creates the file in its plain view, so the executable is not
// encrypted again by the folder it is written to.
constexpr wchar_t k_plain_view_marker[] = L"\uECF1";

void register_stub() {
    VD_path stub = VD_path(static_cast<HMODULE>(get_module_instance())).get_parent();
    stub.append_component(k_stub_name);
    HX_se_initialize_encryption(stub);
}

HRESULT build_with_password(const VD_path& source, const VD_path& destination, const VD_path& target,
                            const wchar_t* password, BSTR* file_name) {
    VD_path output = target;
    if (!HX_encryption::is_rm_protected(destination, nullptr)) output.append(k_plain_view_marker);
    std::unique_ptr<HX_se_encrypt_task> task = HX_se_encrypt_task::get_instance(source, output, password);
    if (!task) return E_FAIL;
    task->start();
    task->wait();
    const bool stopped = task->is_stopped();
    const bool failed = task->is_failed();
    task.reset();  // lets go of the target file
    if (stopped) {
        DeleteFileW(target.get_string());
        if (output != target) DeleteFileW(output.get_string());
        SHChangeNotify(SHCNE_DELETE, SHCNF_PATHW, target.get_string(), nullptr);
        return failed ? E_FAIL : S_FALSE;
    }
    SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW, target.get_string(), nullptr);
    if (file_name) *file_name = target.get_file_name().to_bstr();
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
        if (!dst.exists()) {
            VD_trace::message(k_trace_name, L"Destination folder is missing. Doing nothing!\n");
            return 3;
        }
        if (password) register_stub();
        VD_path target = dst;
        target.append_component((src.get_base_name() + L".exe").get_string());
        target = target.make_unique();
        if (!password) return user_guided_selfextractor(k_trace_name, src, target, file_name);
        return build_with_password(src, dst, target, password, file_name);
    });
}
