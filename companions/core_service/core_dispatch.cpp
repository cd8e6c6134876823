/*
 * Serves callers that reach execute by name instead of through the vtable: the name becomes the
 * one dispatch id, and a call with that id has its argument count and variant types checked before
 * the variants' own pointers go to core_answer.
 */
#include "core_answer.h"
#include "hx_core_interfaces.h"

namespace core_dispatch {

HRESULT ids_of_names(LPOLESTR* names, UINT count, DISPID* ids) noexcept {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
        // Case does not matter, and only names[0] can match; later entries would name parameters,
        // so they get DISPID_UNKNOWN and the whole lookup fails.
        const bool known = i == 0 && names[0] && lstrcmpiW(names[0], L"execute") == 0;
        ids[i] = known ? hx_core_execute_dispid : DISPID_UNKNOWN;
        if (!known) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

// Arguments arrive last first: the request BSTR, then a BSTR* and a LONG* passed by reference.
HRESULT invoke(core_class cls, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, UINT* arg_error) noexcept {
    if (id != hx_core_execute_dispid) return DISP_E_MEMBERNOTFOUND;
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (!params || params->cArgs != 3) return DISP_E_BADPARAMCOUNT;
    if (params->cNamedArgs) return DISP_E_NONAMEDARGS;
    VARIANT& request = params->rgvarg[2];
    VARIANT& reply = params->rgvarg[1];
    VARIANT& status = params->rgvarg[0];
    auto mismatch = [arg_error](UINT position) {
        // The position is the index in rgvarg, so a wrong request reports 2 although callers write
        // it first.
        if (arg_error) *arg_error = position;
        return DISP_E_TYPEMISMATCH;
    };
    if (V_VT(&request) != VT_BSTR) return mismatch(2);
    if (V_VT(&reply) != (VT_BSTR | VT_BYREF)) return mismatch(1);
    if (V_VT(&status) != (VT_I4 | VT_BYREF)) return mismatch(0);
    const HRESULT hr = core_answer(cls, V_BSTR(&request), V_BSTRREF(&reply), V_I4REF(&status));
    if (result) {
        VariantInit(result);
        V_VT(result) = VT_ERROR;
        V_ERROR(result) = hr;
    }
    return hr;
}

}  // namespace core_dispatch
