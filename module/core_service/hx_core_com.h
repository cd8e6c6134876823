#pragma once
// The module's client of the core service. Every operation creates the service object of the client's
// mode, sends one request, turns the reply into the caller's result and releases everything again.
// User mode talks to the per-user core of the caller's logon session (calls of all processes of the
// session are serialised); service mode talks to the core's service class.
#include "hx_encryption_keys.h"
#include "hx_policy.h"
#include "vd_handle.h"
#include "vd_string.h"
#include "vd_win.h"

#include <functional>
#include <memory>

struct HX_core_disp_i;
struct HX_core_service_disp_i;
class VD_mutex;
class HX_core_com_xml;

class HX_core_com {
public:
    // Non-zero selects service mode. Initialises COM for the thread until destruction.
    explicit HX_core_com(int service);
    virtual ~HX_core_com();
    HX_core_com(const HX_core_com&) = delete;
    HX_core_com& operator=(const HX_core_com&) = delete;

    // Every operation returns an HRESULT; out arguments are written only on S_OK. A negative status of
    // the service is returned as it is; a reply that can't be used gives 0x8007000D.
    HRESULT get_policy_value(const wchar_t* policy_name, BOOL* value);
    HRESULT get_policy_value(const wchar_t* policy_name, VD_string& value);
    // The whole reply document as text (beginning with U+FEFF).
    HRESULT get_policies(VD_string& text);
    // *keys receives a new list owned by the caller.
    HRESULT get_keys(HX_encryption_keys** keys);
    HRESULT get_extension_exemption_policies(HX_policies** policies);
    HRESULT get_cloud_sync_folder_policies(HX_policies** policies);
    // 32 bytes from the service's random numbers.
    static constexpr size_t random_size = 32;
    HRESULT get_random_number(unsigned char* bytes);

    // The single-instance refusal: another core of this user runs at the other elevation.
    static constexpr HRESULT refused = static_cast<HRESULT>(0x80080005);
    // Another process held the session's serialising mutex for longer than a call waits for it
    // (HRESULT of ERROR_TIMEOUT).
    static constexpr HRESULT busy = static_cast<HRESULT>(0x800705B4);

private:
    // One operation: trace, create the service object, send `function` (with the parameter "name" =
    // `parameter` when given), and hand the result to `finish`, which reads it into the caller's out
    // argument and answers S_OK or the failure.
    HRESULT run(const wchar_t* operation, const wchar_t* function, const wchar_t* parameter,
                const std::function<HRESULT(BSTR result)>& finish);
    // The two policy list operations: `reader` turns the reply into the list, `returning` is traced.
    HRESULT get_policy_list(const wchar_t* name, const wchar_t* function,
                            bool (HX_core_com_xml::*reader)(HX_policies**), const wchar_t* returning,
                            HX_policies** policies);
    HRESULT create(vd::com_ptr<HX_core_disp_i>& core, std::unique_ptr<VD_mutex>& serialiser);
    HRESULT create(vd::com_ptr<HX_core_service_disp_i>& core);
    static HRESULT call_core(VD_string request, vd::com_ptr<HX_core_disp_i> core, BSTR* result, LONG* status);
    static HRESULT call_core_srv(VD_string request, vd::com_ptr<HX_core_service_disp_i> core, BSTR* result,
                                 LONG* status);

    int service_;
    vd::com_init com_;
};
