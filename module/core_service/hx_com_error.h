#pragma once
// A failed call on a dispatch interface, raised by the core service wrappers and caught by the client.
#include "vd_handle.h"
#include "vd_string.h"
#include "vd_win.h"

class HX_com_error {
public:
    HX_com_error(HRESULT hr, vd::com_ptr<IErrorInfo> info) : hr_(hr), info_(std::move(info)) {}

    HRESULT error() const { return hr_; }
    IErrorInfo* error_info() const { return info_.get(); }
    // The system's text for the code (without its line end); else "IDispatch error #n" for the codes
    // 0x80040200 to 0x8004FFFF, else "Unknown error 0x...".
    VD_string error_message() const;

    // Raises the error for a failing HRESULT of a call on `object` through interface `iid`, carrying
    // the object's error information when it offers it.
    static void check(HRESULT hr, IUnknown* object, REFIID iid);

private:
    HRESULT hr_;
    vd::com_ptr<IErrorInfo> info_;
};
