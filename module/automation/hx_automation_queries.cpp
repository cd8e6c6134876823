// Encryption-state queries and the removable-device decision.
#include "hx_attachment.h"
#include "hx_automation_impl.h"
#include "hx_device_decision.h"
#include "hx_encryption_impl.h"
#include "hx_files.h"
#include "hx_se_detection.h"
#include "hx_state_query.h"
#include "vd_com_boundary.h"

#include <optional>

namespace {

// The answers of the installed product: the driver through the encryption service, and the module's
// own recognisers. One object serves one call and builds for it, on first use, one encryption service
// (one driver interface) and one probe per path asked about (HX_path_probe: the path's attributes, its
// volume's facts and one open of the file whose content the tests read); all of it goes when the call
// returns.
class system_state_tests : public HX_state_tests {
public:
    HX_key_id get_file_key(const wchar_t* path) override { return service().get_file_key(probe_of(path).path()); }
    HX_key_id get_file_key(HANDLE file) override { return service().get_file_key(file); }
    bool is_file_encrypted(const wchar_t* path) override { return service().is_file_encrypted(probe_of(path).path()); }
    bool is_file_encrypted(HANDLE file) override { return service().is_file_encrypted(file); }
    bool exists(const wchar_t* path) override { return probe_of(path).exists(); }
    bool is_file(const wchar_t* path) override { return probe_of(path).is_file(); }
    bool is_rm_protected(const wchar_t* path) override { return service().is_rm_protected(probe_of(path), nullptr); }
    bool is_rm_protected(HANDLE file) override { return service().is_rm_protected(file); }
    int is_folder_controlled(const wchar_t* path, HX_key_id* key) override {
        return static_cast<int>(service().is_folder_controlled(probe_of(path).path(), key));
    }
    bool is_selfextractor(const wchar_t* path) override {
        return HX_se_detection::is_selfextractor(probe_of(path).content());
    }
    bool is_selfextractor(HANDLE file) override { return HX_se_detection::is_selfextractor(file); }
    bool is_attachment(const wchar_t* path) override { return HX_attachment::is_attachment(probe_of(path).content()); }
    bool is_attachment(HANDLE file) override { return HX_attachment::is_attachment(file); }
    bool is_keystore(const wchar_t* path) override {
        return HX_automation_impl::is_keystore(probe_of(path).content());
    }
    bool is_keystore(HANDLE file) override { return HX_automation_impl::is_keystore(file); }
    HRESULT is_device_protected(const wchar_t* device_id) override {
        return HX_device_decision::is_device_protected(device_id);
    }
    const wchar_t* container_folder_name() override { return HX_files::container_folder_name().get_string(); }

private:
    HX_encryption_impl& service() {
        if (!service_) service_.emplace();
        return *service_;
    }
    // The probe of the path the call asks about now; asking about another path starts its own.
    HX_path_probe& probe_of(const wchar_t* path) {
        if (!probe_ || !probe_->is_of(path)) probe_.emplace(path);
        return *probe_;
    }

    std::optional<HX_encryption_impl> service_;
    std::optional<HX_path_probe> probe_;
};

template <typename F>
HRESULT query(const wchar_t* name, F&& body) noexcept {
    return vd::com_boundary(name, [&] {
        system_state_tests tests;
        HX_state_query q(tests);
        return body(q);
    });
}

}  // namespace

STDMETHODIMP HX_automation_impl::is_device_protected_by_encryption(LPCWSTR device_id) noexcept {
    return vd::com_boundary(L"HX_automation_impl::is_device_protected_by_encryption",
                            [&] { return HX_device_decision::is_device_protected(device_id); });
}

STDMETHODIMP HX_automation_impl::is_file_encrypted(LPCWSTR path, DWORD* state, GUID* key_id) noexcept {
    return query(L"HX_automation_impl::is_file_encrypted", [&](HX_state_query& q) { return q.file_state(path, state, key_id); });
}

STDMETHODIMP HX_automation_impl::is_file_encrypted_by_handle(HANDLE file, DWORD* state, GUID* key_id) noexcept {
    return query(L"HX_automation_impl::is_file_encrypted_by_handle",
                 [&](HX_state_query& q) { return q.handle_state(file, state, key_id); });
}

STDMETHODIMP HX_automation_impl::is_path_encrypted(LPCWSTR path, DWORD* state, GUID* key_id) noexcept {
    return query(L"HX_automation_impl::is_path_encrypted", [&](HX_state_query& q) { return q.path_state(path, state, key_id); });
}

STDMETHODIMP HX_automation_impl::is_path_in_rm_container(LPCWSTR path, DWORD* state) noexcept {
    return query(L"HX_automation_impl::is_path_in_rm_container",
                 [&](HX_state_query& q) { return q.rm_container_state(path, state); });
}

STDMETHODIMP HX_automation_impl::get_removable_container_status(LPCWSTR root, LPCWSTR device_id, DWORD* status) noexcept {
    return query(L"HX_automation_impl::get_removable_container_status",
                 [&](HX_state_query& q) { return q.removable_container_status(root, device_id, status); });
}

STDMETHODIMP HX_automation_impl::is_key_marker_file(LPCWSTR path) noexcept {
    return query(L"HX_automation_impl::is_key_marker_file", [&](HX_state_query& q) { return q.key_marker(path); });
}

STDMETHODIMP HX_automation_impl::is_handle_encrypted(HANDLE file) noexcept {
    return query(L"HX_automation_impl::is_handle_encrypted", [&](HX_state_query& q) { return q.handle_encrypted(file); });
}

STDMETHODIMP HX_automation_impl::is_encrypted_by_driver(LPCWSTR path) noexcept {
    return query(L"HX_automation_impl::is_encrypted_by_driver",
                 [&](HX_state_query& q) { return q.encrypted_by_driver(path); });
}
