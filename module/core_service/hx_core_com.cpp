#include "hx_core_com.h"

#include "hx_com_error.h"
#include "hx_core_com_xml.h"
#include "hx_core_interfaces.h"
#include "vd_secret_win.h"
#include "vd_security.h"
#include "vd_sync.h"
#include "vd_trace.h"

#include <cstring>
#include <new>

namespace {

// Held by a running per-user core; its user's SID follows, and for the second name also the elevation.
const wchar_t k_user_core_mutex[] = L"{580692B7-AE27-4731-B54B-678785CB0C90}";
// Serialises all user-mode calls of the logon session.
const wchar_t k_serialising_mutex[] = L"{0743B69D-BC36-4816-8256-59E6AEE425D5}";
// A call of the session holds the serialising mutex for one request, a core started on demand
// included; any process may hold it longer. A call waits this long and then fails with HX_core_com::busy.
constexpr DWORD k_serialiser_wait_ms = 10000;

constexpr DWORD k_server_context = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
const HRESULT k_invalid_data = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

bool process_is_elevated() {
    vd::unique_handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) return false;
    return elevation.TokenIsElevated != 0;
}

// The two per-user names; false (traced) when the user's SID can't be had.
bool get_mutex_name_strings(VD_string& any_elevation, VD_string& this_elevation) {
    const wchar_t* name = L"HX_core_com::get_mutex_name_strings";
    const vd::unique_sid sid(get_user_sid());
    if (!sid) {
        VD_trace::message(name, L"Unable to get sid\n");
        return false;
    }
    wchar_t* text = nullptr;
    const BOOL converted = ConvertSidToStringSidW(sid.get(), &text);
    const vd::unique_hlocal owned_text(text);
    if (!converted) {
        VD_trace::message(name, L"Unable to ConvertSidToStringSidW\n");
        return false;
    }
    any_elevation = VD_string(k_user_core_mutex) + text;
    this_elevation = VD_string(any_elevation) + (process_is_elevated() ? L"1" : L"0");
    return true;
}

constexpr DWORD k_probe_grace_ms = 250;

// Whether a user-mode core may be reached or made: refused only when a core of this user runs at the
// other elevation (its plain mutex is held while the one of this elevation is free).
HRESULT check_single_instance() {
    VD_string any_elevation, this_elevation;
    if (!get_mutex_name_strings(any_elevation, this_elevation)) return S_OK;
    VD_mutex same(this_elevation.get_string(), false, false);
    if (!same.wait(0)) return S_OK;  // a core of this elevation runs: it is the one we reach
    same.release();
    VD_mutex other(any_elevation.get_string(), false, false);
    // Another client running this same check holds the mutex for a moment; a running core holds it for
    // its whole life. A short grace keeps concurrent clients from taking each other for a core.
    if (!other.wait(k_probe_grace_ms)) {
        VD_trace::message(L"HX_core_com::create",
                          L"User already has QorlexCore and HxCoreCom would try to create another one. FAILING HxCoreCom call!!\n");
        return HX_core_com::refused;
    }
    VD_trace::message(L"HX_core_com::create", L"User has no QorlexCore - allowing HxCoreCom to create one.\n");
    other.release();
    return S_OK;
}

template <typename Interface>
HRESULT create_core(REFCLSID clsid, REFIID iid, vd::com_ptr<Interface>& core) {
    core.reset();
    vd::com_ptr<IUnknown> unknown;
    HRESULT hr = CoCreateInstance(clsid, nullptr, k_server_context, IID_IUnknown, unknown.put_void());
    if (SUCCEEDED(hr)) hr = OleRun(unknown.get());
    if (SUCCEEDED(hr)) hr = unknown->QueryInterface(iid, core.put_void());
    if (FAILED(hr)) core.reset();
    return hr;
}

// The smart-pointer call: execute, a failing HRESULT raised as an HX_com_error.
template <typename Interface>
void execute(Interface* core, REFIID iid, BSTR request, BSTR* result, LONG* status) {
    if (!core) HX_com_error::check(E_POINTER, nullptr, iid);
    HX_com_error::check(core->execute(request, result, status), core, iid);
}

template <typename Interface>
HRESULT call(const wchar_t* name, const wchar_t* pointer_name, REFIID iid, const VD_string& request, Interface* core,
             BSTR* result, LONG* status) {
    try {
        vd::unique_secret_bstr text(request.to_bstr());
        execute(core, iid, text.get(), result, status);
        return S_OK;
    } catch (const HX_com_error& e) {
        VD_trace::message(name, L"%s: Caught _com_error exception, hr=%08X, ErrorMessage='%s'\n", pointer_name,
                          static_cast<unsigned>(e.error()), e.error_message().get_string());
        return e.error();
    } catch (...) {
        VD_trace::message(name, L"%s: Caught unknown exception\n", pointer_name);
        return E_UNEXPECTED;
    }
}

// Releases an owned mutex before destroying it.
struct held_mutex {
    std::unique_ptr<VD_mutex> mutex;
    ~held_mutex() {
        if (mutex) mutex->release();
    }
};

}  // namespace

HX_core_com::HX_core_com(int service) : service_(service) {
    VD_trace::enter(L"HX_core_com::HX_core_com", 0, service ? L"service" : L"user-mode");
    if (FAILED(com_.result())) {
        VD_trace::message(L"HX_core_com::HX_core_com", L"Error in CoInitialize:\n");
        VD_trace::error(L"HX_core_com::HX_core_com", static_cast<DWORD>(com_.result()));
    }
}

HX_core_com::~HX_core_com() = default;

HRESULT HX_core_com::create(vd::com_ptr<HX_core_service_disp_i>& core) {
    VD_trace::enter(L"HX_core_com::create");
    return create_core(CLSID_HxCoreService, IID_HX_core_service_disp_i, core);
}

HRESULT HX_core_com::create(vd::com_ptr<HX_core_disp_i>& core, std::unique_ptr<VD_mutex>& serialiser) {
    VD_trace::enter(L"HX_core_com::create");
    core.reset();
    // Owned at once, or waited for while another call of the session runs, for a bounded time. It is
    // taken before the single-instance check: that check holds the per-user mutexes for a moment, and
    // two clients checking at the same time would each take the other for a running core.
    serialiser = std::make_unique<VD_mutex>(k_serialising_mutex, false, VD_mutex::owner_wait{k_serialiser_wait_ms});
    // (A mutex that cannot be made at all leaves the call unserialised, as it always did.)
    if (serialiser->get_handle() && !serialiser->started_owned()) {
        serialiser.reset();
        VD_trace::message(L"HX_core_com::create",
                          L"Another process holds the core service mutex; giving up after %u ms\n",
                          static_cast<unsigned>(k_serialiser_wait_ms));
        return busy;
    }
    const HRESULT allowed = check_single_instance();
    if (FAILED(allowed)) return allowed;
    const HRESULT hr = create_core(CLSID_HxCoreCom, IID_HX_core_disp_i, core);
    if (FAILED(hr)) {
        VD_trace::message(L"HX_core_com::create", L"Error in CreateInstance:\n");
        VD_trace::error(L"HX_core_com::create", static_cast<DWORD>(hr));
    }
    return hr;
}

HRESULT HX_core_com::call_core(VD_string request, vd::com_ptr<HX_core_disp_i> core, BSTR* result, LONG* status) {
    return call(L"call_core", L"HX_core_disp_iPtr", IID_HX_core_disp_i, request, core.get(), result, status);
}

HRESULT HX_core_com::call_core_srv(VD_string request, vd::com_ptr<HX_core_service_disp_i> core, BSTR* result,
                                   LONG* status) {
    return call(L"call_core_srv", L"HX_core_service_disp_iPtr", IID_HX_core_service_disp_i, request, core.get(),
                result, status);
}

HRESULT HX_core_com::run(const wchar_t* operation, const wchar_t* function, const wchar_t* parameter,
                         const std::function<HRESULT(BSTR result)>& finish) {
    try {
        held_mutex serialiser;
        vd::com_ptr<HX_core_disp_i> user_core;
        vd::com_ptr<HX_core_service_disp_i> service_core;
        HRESULT hr = service_ ? create(service_core) : create(user_core, serialiser.mutex);
        if (FAILED(hr)) return hr;

        HX_core_com_xml request;
        request.set_function(function);
        if (parameter) request.add_parameter(L"name", parameter);
        const VD_string text(request.get_request());
        vd::unique_secret_bstr result;  // replies carry key material; freed BSTRs are cached, so zeroed
        LONG status = 0;
        hr = service_ ? call_core_srv(text, service_core, result.put(), &status)
                      : call_core(text, user_core, result.put(), &status);
        if (FAILED(hr)) return hr;
        if (status < 0) return static_cast<HRESULT>(status);
        return finish(result.get());
    } catch (const std::bad_alloc&) {
        VD_trace::error(operation, static_cast<DWORD>(E_OUTOFMEMORY));
        return E_OUTOFMEMORY;
    }
}

HRESULT HX_core_com::get_policy_value(const wchar_t* policy_name, BOOL* value) {
    const wchar_t* name = L"HX_core_com::get_policy_value";
    VD_trace::enter(name, 0, L"%s", policy_name ? policy_name : L"");
    if (!policy_name || !value) return E_INVALIDARG;
    return run(name, L"get_policy", policy_name, [&](BSTR result) {
        HX_core_com_xml reply;
        BOOL answer = FALSE;
        if (!reply.read_result(result) || !reply.get_result_bool(&answer)) return k_invalid_data;
        VD_trace::message(name, L"returned value: (BOOL)'%s'\n", answer ? L"TRUE" : L"FALSE");
        *value = answer;
        return S_OK;
    });
}

HRESULT HX_core_com::get_policy_value(const wchar_t* policy_name, VD_string& value) {
    const wchar_t* name = L"HX_core_com::get_policy_value";
    VD_trace::enter(name, 0, L"%s", policy_name ? policy_name : L"");
    if (!policy_name) return E_INVALIDARG;
    return run(name, L"get_policy", policy_name, [&](BSTR result) {
        HX_core_com_xml reply;
        VD_string answer;
        if (!reply.read_result(result) || !reply.get_result_string(answer)) return k_invalid_data;
        VD_trace::message(name, L"returned value: (LPWSTR)'%s'\n", answer.get_string());
        value = answer;
        return S_OK;
    });
}

HRESULT HX_core_com::get_policies(VD_string& text) {
    const wchar_t* name = L"HX_core_com::get_policies";
    VD_trace::enter(name);
    return run(name, L"get_policies", nullptr, [&](BSTR result) {
        HX_core_com_xml reply;
        const wchar_t* document = reply.read_result(result) ? reply.get_document_text() : nullptr;
        if (!document) {
            VD_trace::message(name, L"Function did not return viable results!\n");
            return k_invalid_data;
        }
        VD_trace::message(name, L"Returned policies:\n%s\n", document);
        text = document;
        return S_OK;
    });
}

HRESULT HX_core_com::get_keys(HX_encryption_keys** keys) {
    const wchar_t* name = L"HX_core_com::get_keys";
    VD_trace::enter(name);
    if (!keys) return E_INVALIDARG;
    return run(name, L"get_keys", nullptr, [&](BSTR result) {
        HX_core_com_xml reply;
        HX_encryption_keys* list = nullptr;
        if (!reply.read_result(result) || !reply.get_result_keys(&list)) return k_invalid_data;
        VD_trace::message(name, L"Returned no of keys: %d\n", static_cast<int>(list->size()));
        *keys = list;
        return S_OK;
    });
}

// A policy reply that can't be read still gives a list, an empty one.
HRESULT HX_core_com::get_policy_list(const wchar_t* name, const wchar_t* function,
                                     bool (HX_core_com_xml::*reader)(HX_policies**), const wchar_t* returning,
                                     HX_policies** policies) {
    VD_trace::enter(name);
    if (!policies) return E_INVALIDARG;
    return run(name, function, nullptr, [&](BSTR result) {
        HX_core_com_xml reply;
        reply.read_result(result);
        HX_policies* list = nullptr;
        if (!(reply.*reader)(&list)) return k_invalid_data;
        VD_trace::message(name, returning);
        *policies = list;
        return S_OK;
    });
}

HRESULT HX_core_com::get_extension_exemption_policies(HX_policies** policies) {
    return get_policy_list(L"HX_core_com::get_extension_exemption_policies", L"get_extension_exemption_policies",
                           &HX_core_com_xml::get_result_extension_exemption_policies, L"Returning folder policies\n",
                           policies);
}

HRESULT HX_core_com::get_cloud_sync_folder_policies(HX_policies** policies) {
    return get_policy_list(L"HX_core_com::get_cloud_sync_folder_policies", L"get_cloud_sync_folder_policies",
                           &HX_core_com_xml::get_result_cloud_sync_folder_policies,
                           L"Returning cloud sync folder policies\n", policies);
}

// The result is raw bytes, neither scrambled nor XML.
HRESULT HX_core_com::get_random_number(unsigned char* bytes) {
    const wchar_t* name = L"HX_core_com::get_random_number";
    VD_trace::enter(name);
    if (!bytes) return E_INVALIDARG;
    return run(name, L"get_random_number", nullptr, [&](BSTR result) {
        if (!result || SysStringByteLen(result) < random_size) return k_invalid_data;
        std::memcpy(bytes, result, random_size);  // the reply's BSTR is zeroed as it is freed
        return S_OK;
    });
}
