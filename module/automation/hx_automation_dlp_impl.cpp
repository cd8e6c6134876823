/*
 * Answers two lookups for COM callers: the GUID of a key given by name, found by walking the keys
 * HX_core_com returns, and a folder name loaded from the string resources. Both lookups run their
 * bodies inside vd::com_boundary, and reference counting is left to VD_com.
 */
#include "hx_automation_dlp_impl.h"

#include "hx_core_com.h"
#include "vd_com_boundary.h"
#include "vd_language.h"
#include "vd_string.h"
#include "vd_trace.h"

#include <memory>

namespace {

// The resource string that names the folder below a removable device's root.
constexpr UINT container_folder_string = 25000;

// Null text counts as an empty string. The comparison is ordinal, so the user's locale has no
// influence on which key matches.
bool same_name_ignoring_case(const VD_string& a, const wchar_t* b) {
    const wchar_t* text = a.get_string() ? a.get_string() : L"";
    return CompareStringOrdinal(text, -1, b, -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

HX_automation_dlp_impl::HX_automation_dlp_impl() { VD_trace::enter(L"HX_automation_dlp_impl::HX_automation_dlp_impl"); }

HX_automation_dlp_impl::~HX_automation_dlp_impl() {
    VD_trace::enter(L"HX_automation_dlp_impl::~HX_automation_dlp_impl");
}

STDMETHODIMP HX_automation_dlp_impl::QueryInterface(REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    VD_trace::interface_request(L"HX_automation_dlp_impl::QueryInterface", 0, &riid);
    if (VD_com::QueryInterface(riid, ppv) == S_OK) return S_OK;
    // One pointer serves both interface ids; it is counted here because QueryInterface hands out
    // an owned reference.
    if (IsEqualIID(riid, IID_HX_automation_dlp_i) || IsEqualIID(riid, IID_HX_automation_dlp_ex_i)) {
        *ppv = static_cast<HX_automation_dlp_ex_i*>(this);
        VD_com::AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

// Returns S_OK at the first key whose name matches, and S_FALSE when none does or there are no
// keys. A null key_id is allowed and turns the call into a test for the name.
STDMETHODIMP HX_automation_dlp_impl::get_special_key_guid(LPCWSTR key_name, GUID* key_id) noexcept {
    static const wchar_t name[] = L"HX_automation_dlp_impl::get_special_key_guid";
    return vd::com_boundary(name, [&]() -> HRESULT {
        VD_trace::enter(name, 0, L"%s", key_name ? key_name : L"");
        if (!key_name) return E_INVALIDARG;
        HX_core_com core(0);
        HX_encryption_keys* returned = nullptr;
        const HRESULT hr = core.get_keys(&returned);
        if (FAILED(hr)) {
            VD_trace::error(name, static_cast<DWORD>(hr));
            return hr;
        }
        // Takes ownership of the key list, so the returns from inside the loop free it too.
        const std::unique_ptr<HX_encryption_keys> keys(returned);
        if (!keys) return S_FALSE;
        for (const HX_encryption_key& key : *keys) {
            VD_string text;
            const HX_key_id* id = nullptr;
            if (!key.get_name(text) || !key.get_key_id(&id) || !id) continue;
            // An identifier that is not set, or the special one, has no GUID and is passed over. The
            // GUID reaches the caller before the names are compared, as callers have always seen.
            GUID guid{};
            if (!id->get_guid(&guid)) continue;
            // After S_FALSE this holds the GUID of the last usable key: with keys A and B and a
            // search for C, the caller is left with B's. Callers must therefore test for S_OK, as
            // SUCCEEDED() also accepts S_FALSE.
            if (key_id) *key_id = guid;
            if (same_name_ignoring_case(text, key_name)) return S_OK;
        }
        return S_FALSE;
    });
}

STDMETHODIMP HX_automation_dlp_impl::get_container_folder_name(BSTR* folder_name) noexcept {
    static const wchar_t name[] = L"HX_automation_dlp_impl::get_container_folder_name";
    return vd::com_boundary(name, [&]() -> HRESULT {
        VD_trace::enter(name);
        if (!folder_name) return E_INVALIDARG;
        *folder_name = nullptr;
        wchar_t* text = load_string(container_folder_string);
        if (!text) return S_OK;  // no library holds the string: a null BSTR
        // The caller needs a BSTR, so the loaded text is copied and then freed before the copy is
        // checked; running out of memory does not leak it.
        BSTR copy = SysAllocString(text);
        VD_string::wipe_and_free(text);
        if (!copy) return E_OUTOFMEMORY;
        *folder_name = copy;
        return S_OK;
    });
}
