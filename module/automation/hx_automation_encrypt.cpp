// In-place encryption and decryption.
#include "hx_automation_impl.h"
#include "hx_encryption.h"
#include "hx_user_guided.h"
#include "hx_worker_status.h"
#include "vd_com_boundary.h"
#include "vd_path.h"

namespace {

// A path that does not exist is left alone: result 2. An interrupted earlier run may have left the file
// under its backup name; that is put back first.
bool missing(const wchar_t* name, const VD_path& path) {
    if (path.exists()) return false;
    HX_encryption::settle_interrupted_run(path);
    if (VD_path(path.get_string()).exists()) return false;
    VD_trace::message(name, L"File is missing. Doing nothing!\n");
    return true;
}

// The encryption worker's statuses as the caller sees them: Win32 error numbers, returned as they are.
constexpr HRESULT k_result_key_not_loaded = ERROR_INVALID_PARAMETER;        // 87
constexpr HRESULT k_result_key_refused = ERROR_CANNOT_MAKE;                 // 82
constexpr HRESULT k_result_move_failed = ERROR_UNABLE_TO_MOVE_REPLACEMENT;  // 1176

HRESULT encryption_result(DWORD status) {
    switch (static_cast<hx_worker_status>(status)) {
        case hx_worker_status::done: return 0;
        case hx_worker_status::key_not_loaded: return k_result_key_not_loaded;
        case hx_worker_status::key_refused: return k_result_key_refused;
        case hx_worker_status::move_failed: return k_result_move_failed;
        default: return 1;
    }
}

HRESULT encrypt_with_key(const wchar_t* name, const wchar_t* path, const GUID* key_id, bool wipe) {
    VD_trace::enter(name);
    const VD_path file(path);
    if (missing(name, file)) return 2;
    // Without a key id the user chooses one through the shell extension.
    if (!key_id) return user_guided_encrypt(name, file, wipe);
    HX_key_id key;
    key.set_guid(*key_id);
    const DWORD status = HX_encryption::encrypt_file(file, key, nullptr, wipe ? 1 : 0, nullptr);
    if (status == to_dword(hx_worker_status::done)) return 0;
    VD_trace::message(name, L"File encryption reported back failure status: %d\n", static_cast<int>(status));
    return wipe ? 1 : encryption_result(status);
}

}  // namespace

STDMETHODIMP HX_automation_impl::encrypt_file(LPCWSTR path, const GUID* key_id) noexcept {
    static const wchar_t name[] = L"HX_automation_impl::encrypt_file";
    return vd::com_boundary(name, [&] { return encrypt_with_key(name, path, key_id, false); });
}

STDMETHODIMP HX_automation_impl::encrypt_file_with_wiping(LPCWSTR path, const GUID* key_id) noexcept {
    static const wchar_t name[] = L"HX_automation_impl::encrypt_file_with_wiping";
    return vd::com_boundary(name, [&] { return encrypt_with_key(name, path, key_id, true); });
}

STDMETHODIMP HX_automation_impl::decrypt_file(LPCWSTR path) noexcept {
    static const wchar_t name[] = L"HX_automation_impl::decrypt_file";
    return vd::com_boundary(name, [&]() -> HRESULT {
        VD_trace::enter(name);
        const VD_path file(path);
        if (missing(name, file)) return 2;
        const DWORD status = HX_encryption::decrypt_file(file, nullptr, nullptr);
        if (status == to_dword(hx_worker_status::done)) return 0;
        VD_trace::message(name, L"File decryption reported back failure status: %d\n", static_cast<int>(status));
        return 1;
    });
}
