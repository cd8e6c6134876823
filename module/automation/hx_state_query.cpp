#include "hx_state_query.h"

#include "hx_files.h"
#include "vd_handle.h"
#include "vd_path.h"
#include "vd_trace.h"

namespace {

constexpr wchar_t k_file_encrypted[] = L"HX_automation_impl::is_file_encrypted";
constexpr wchar_t k_by_handle[] = L"HX_automation_impl::is_file_encrypted_by_handle";
constexpr wchar_t k_path_encrypted[] = L"HX_automation_impl::is_path_encrypted";
constexpr wchar_t k_rm_container[] = L"HX_automation_impl::is_path_in_rm_container";

constexpr wchar_t k_missing[] = L"File does not exist and is therefore not encrypted.\n";
constexpr wchar_t k_not_encrypted[] = L"File is deemed to be not encrypted.\n";

// Keeps a null path from reaching the %s of the trace lines.
const wchar_t* text_of(const wchar_t* s) { return s ? s : L""; }

// A key decides only when it names a real key: not all zero and not the special one.
bool usable(const HX_key_id& key) {
    GUID guid{};
    return key.get_guid(&guid) == 1 && guid != GUID_NULL;
}

// The HRESULT follows from the state alone: 0 gives S_FALSE and 1 to 5 give S_OK, so a key store
// returns S_OK with 4 in *state. With a null state only the number is lost.
HRESULT decide(const wchar_t* name, const wchar_t* text, DWORD value, DWORD* state) {
    VD_trace::message(name, text);
    if (state) *state = value;
    return value == HX_state_not_encrypted ? S_FALSE : S_OK;
}

// Opens with synchronise access only, every sharing, existing only: whether the file is there.
bool opens(const VD_path& path) {
    // No read or write access is asked for and all sharing is allowed, so the probe does not get
    // in the way of other users of the file. The flags are 0, so a directory of that name fails to
    // open and counts as absent, as does a file that refuses the access.
    const vd::unique_file file(CreateFileW(path.get_string(), SYNCHRONIZE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
    return file.valid();
}

VD_path joined(const wchar_t* root, const wchar_t* tail) {
    VD_path path(root);
    path.append_component(tail);
    return path;
}

}  // namespace

// Without key_id the driver's yes or no decides; with it, the key decides. A file whose key is not
// usable then counts as not encrypted here, *key_id stays untouched and the caller goes on to its
// next test.
template <typename Target>
bool HX_state_query::driver_encrypted(Target target, GUID* key_id) {
    if (!key_id) return tests_.is_file_encrypted(target);
    HX_key_id key = tests_.get_file_key(target);
    if (!usable(key)) return false;
    key.get_guid(key_id);
    return true;
}

// The order is part of the answer: a file that is both encrypted by the driver and in
// removable-media encryption gets state 1 here, while path_state asks about removable media first
// and gives 5.
template <typename Target>
HRESULT HX_state_query::classify(const wchar_t* name, Target target, DWORD* state, GUID* key_id) {
    if (driver_encrypted(target, key_id))
        return decide(name, L"File is encrypted by file encryption.\n", HX_state_file_encryption, state);
    if (tests_.is_rm_protected(target)) return decide(name, L"File is tavu protected.\n", HX_state_removable_media, state);
    if (tests_.is_selfextractor(target))
        return decide(name, L"File is an encrypted selfextractor.\n", HX_state_selfextractor, state);
    if (tests_.is_attachment(target)) return decide(name, L"File is an encrypted attachment.\n", HX_state_attachment, state);
    if (tests_.is_keystore(target)) return decide(name, L"File is an encrypted key store.\n", HX_state_keystore, state);
    return decide(name, k_not_encrypted, HX_state_not_encrypted, state);
}

HRESULT HX_state_query::file_state(const wchar_t* path, DWORD* state, GUID* key_id) {
    VD_trace::enter(k_file_encrypted, 0, L"%s", text_of(path));
    if (!tests_.exists(path)) {
        VD_trace::message(k_file_encrypted, k_missing);
        // The value 2 passes SUCCEEDED, so a caller must compare with HX_no_such_file to tell it
        // from a decision.
        return HX_no_such_file;
    }
    return classify(k_file_encrypted, path, state, key_id);
}

// An open handle needs no existence test, so this route answers only S_OK or S_FALSE.
HRESULT HX_state_query::handle_state(HANDLE file, DWORD* state, GUID* key_id) {
    VD_trace::enter(k_by_handle, 0, L"Enter");
    return classify(k_by_handle, file, state, key_id);
}

HRESULT HX_state_query::path_state(const wchar_t* path, DWORD* state, GUID* key_id) {
    VD_trace::enter(k_path_encrypted, 0, L"%s", text_of(path));
    VD_path current(path);
    // Climbs to the nearest existing ancestor. For C:\a\b\c.txt with only C:\a present, c.txt and
    // b are passed over and C:\a is judged, as a folder.
    while (!tests_.exists(current.get_string())) {
        VD_path parent = current.get_parent();
        if (parent.is_empty()) break;
        current = parent;
    }
    // The climb also ends when no parent is left, so current can still be missing here.
    if (!tests_.exists(current.get_string())) {
        VD_trace::message(k_path_encrypted, k_missing);
        return HX_no_such_file;
    }
    // This pointer belongs to current, which must stay unchanged while the tests below use it.
    const wchar_t* here = current.get_string();
    if (tests_.is_rm_protected(here))
        return decide(k_path_encrypted, L"File is KLD-RM protected.\n", HX_state_removable_media, state);
    // Past the removable-media test, a folder is decided by its controlling key alone and never
    // reaches the file tests.
    if (!tests_.is_file(here)) {
        HX_key_id key;
        if (tests_.is_folder_controlled(here, &key) != 0) {
            if (key_id) *key_id = *key.get_guid_pointer();
            return decide(k_path_encrypted, L"Folder is ORMA protected.\n", HX_state_file_encryption, state);
        }
        return decide(k_path_encrypted, k_not_encrypted, HX_state_not_encrypted, state);
    }
    if (driver_encrypted(here, key_id))
        return decide(k_path_encrypted, L"File is encrypted by file encryption.\n", HX_state_file_encryption, state);
    if (tests_.is_selfextractor(here))
        return decide(k_path_encrypted, L"File is an encrypted selfextractor.\n", HX_state_selfextractor, state);
    if (tests_.is_attachment(here))
        return decide(k_path_encrypted, L"File is an encrypted attachment.\n", HX_state_attachment, state);
    if (tests_.is_keystore(path))
        return decide(k_path_encrypted, L"File is an encrypted key store.\n", HX_state_keystore, state);
    return decide(k_path_encrypted, k_not_encrypted, HX_state_not_encrypted, state);
}

HRESULT HX_state_query::rm_container_state(const wchar_t* path, DWORD* state) {
    VD_trace::enter(k_rm_container, 0, L"%s", text_of(path));
    VD_path current(path);
    for (;;) {
        if (tests_.exists(current.get_string()) && !tests_.is_file(current.get_string())) break;
        VD_path parent = current.get_parent();
        if (parent.is_empty()) break;
        current = parent;
    }
    if (!tests_.exists(current.get_string())) {
        VD_trace::message(k_rm_container, k_missing);
        return HX_no_such_file;
    }
    if (tests_.is_rm_protected(current.get_string()))
        return decide(k_rm_container, L"File is KLD protected.\n", HX_state_removable_media, state);
    return decide(k_rm_container, L"File is deemed to be not in an RM container.\n", HX_state_not_encrypted, state);
}

HRESULT HX_state_query::removable_container_status(const wchar_t* root, const wchar_t* device_id, DWORD* status) {
    if (!root || !device_id) return E_INVALIDARG;
    if (status) *status = 0;
    constexpr wchar_t image[] = L"Halvorn TAVU\\encrypted.bin.0";
    DWORD value;
    if (tests_.is_rm_protected(VD_path(root).get_root().get_string())) {
        VD_path container = joined(root, tests_.container_folder_name());
        container.append_component(image);
        value = opens(container) ? 2 : 3;
    } else if (!opens(joined(root, L"Halvorn TAVU\\encrypted.dsk"))) {
        // A decision that could not be made is no "not protected": its failure is the answer.
        const HRESULT decided = tests_.is_device_protected(device_id);
        if (FAILED(decided)) return decided;
        if (decided != S_OK) return S_FALSE;
        value = 1;
    } else {
        value = opens(joined(root, image)) ? 2 : 3;
    }
    if (status) *status = value;
    return S_OK;
}

HRESULT HX_state_query::key_marker(const wchar_t* path) {
    const VD_path name = VD_path(path).get_file_name();
    // The null test comes first, so the comparison runs only on a name that is there.
    if (name.is_null() || !(name == L".hxkey")) return S_FALSE;
    return HX_files::is_marker_file(path);
}
