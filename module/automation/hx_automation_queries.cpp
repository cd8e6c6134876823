// Encryption-state queries and the removable-device decision.
#include "hx_attachment.h"
#include "hx_automation_impl.h"
#include "hx_device_decision.h"
#include "hx_encryption_impl.h"
#include "hx_files.h"
#include "hx_se_detection.h"
#include "hx_state_query.h"
#include "vd_com_boundary.h"

#include <cwchar>
#include <optional>

namespace {

// The answers of the installed product: the driver through the encryption service, and the module's
// own recognisers. One object serves one call and builds for it, on first use, one encryption service
// (one driver interface), one path object per path asked about (so a volume's drive type and device
// number are asked once), and one open of the file whose content the tests read; all of it goes when
// the call returns.
class system_state_tests : public HX_state_tests {
public:
    HX_key_id get_file_key(const wchar_t* path) override { return service().get_file_key(path_of(path)); }
    HX_key_id get_file_key(HANDLE file) override { return service().get_file_key(file); }
    bool is_file_encrypted(const wchar_t* path) override {
        return service().is_file_encrypted(path_of(path));
    }
    bool is_file_encrypted(HANDLE file) override { return service().is_file_encrypted(file); }
    bool exists(const wchar_t* path) override {
        const asked& a = attributes_of(path);
        return VD_path::exists_from(a.attributes, a.error);
    }
    bool is_file(const wchar_t* path) override {
        const DWORD attributes = known_attributes(path);
        return attributes != INVALID_FILE_ATTRIBUTES ? !(attributes & FILE_ATTRIBUTE_DIRECTORY) : path_of(path).is_file();
    }
    bool is_rm_protected(const wchar_t* path) override {
        // The attributes the existence test read (none when it did not ask for this path) spare the
        // walk over the path's reparse points a second read of them.
        return service().is_rm_protected(path_of(path), nullptr, known_attributes(path));
    }
    bool is_rm_protected(HANDLE file) override { return service().is_rm_protected(file); }
    int is_folder_controlled(const wchar_t* path, HX_key_id* key) override {
        return static_cast<int>(service().is_folder_controlled(path_of(path), key));
    }
    bool is_selfextractor(const wchar_t* path) override { return HX_se_detection::is_selfextractor(content_of(path)); }
    bool is_selfextractor(HANDLE file) override { return HX_se_detection::is_selfextractor(file); }
    bool is_attachment(const wchar_t* path) override { return HX_attachment::is_attachment(content_of(path)); }
    bool is_attachment(HANDLE file) override { return HX_attachment::is_attachment(file); }
    bool is_keystore(const wchar_t* path) override { return HX_automation_impl::is_keystore(content_of(path)); }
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
    static bool same(const wchar_t* a, const wchar_t* b) { return (!a || !b) ? a == b : wcscmp(a, b) == 0; }
    const VD_path& path_of(const wchar_t* path) {
        if (!path_ || !same(path_->get_string(), path)) path_.emplace(path);
        return *path_;
    }
    VD_shared_read& content_of(const wchar_t* path) {
        if (!content_ || !same(content_->path(), path)) content_.emplace(path);
        return *content_;
    }
    // A path's attributes read once in the call (GetFileAttributesW; none for an empty path) with the
    // error of a failed read.
    struct asked {
        VD_path path;
        DWORD attributes = INVALID_FILE_ATTRIBUTES;
        DWORD error = 0;
    };
    const asked& attributes_of(const wchar_t* path) {
        if (!asked_ || !same(asked_->path.get_string(), path)) {
            asked_.emplace();
            asked_->path = VD_path(path);
            const bool empty = asked_->path.is_empty();
            asked_->attributes = empty ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path);
            asked_->error = !empty && asked_->attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
        }
        SetLastError(asked_->error);
        return *asked_;
    }
    DWORD known_attributes(const wchar_t* path) const {
        return asked_ && same(asked_->path.get_string(), path) ? asked_->attributes : INVALID_FILE_ATTRIBUTES;
    }

    std::optional<HX_encryption_impl> service_;
    std::optional<VD_path> path_;
    std::optional<VD_shared_read> content_;
    std::optional<asked> asked_;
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
