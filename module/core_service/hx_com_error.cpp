/*
 * Turns a failing HRESULT into a thrown HX_com_error, with the callee's error object attached when
 * it vouches for one, and later renders the code as readable text.
 */
#include "hx_com_error.h"

VD_string HX_com_error::error_message() const {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(hr_), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                   reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const vd::unique_hlocal owned_text(text);
    if (n && text) {
        size_t length = n;
        while (length && (text[length - 1] == L'\n' || text[length - 1] == L'\r')) --length;
        return VD_string(text, length);
    }
    const auto code = static_cast<unsigned long>(hr_);
    // The code is compared unsigned because a failing HRESULT is negative. For example, 0x80040205
    // gives 0x205 - 0x200, so "#5".
    if (code >= 0x80040200ul && code <= 0x8004FFFFul)
        return VD_stringf(L"IDispatch error #%d", static_cast<int>((code & 0xFFFF) - 0x200));
    return VD_stringf(L"Unknown error 0x%0lX", code);
}

void HX_com_error::check(HRESULT hr, IUnknown* object, REFIID iid) {
    if (SUCCEEDED(hr)) return;
    vd::com_ptr<IErrorInfo> info;
    vd::com_ptr<ISupportErrorInfo> support;
    // Error information belongs to the thread, not to the call, so without this confirmation
    // GetErrorInfo could return a leftover from an earlier failure.
    if (object && SUCCEEDED(object->QueryInterface(IID_ISupportErrorInfo, support.put_void())) &&
        support->InterfaceSupportsErrorInfo(iid) == S_OK) {
        if (GetErrorInfo(0, info.put()) != S_OK) info.reset();
    }
    throw HX_com_error(hr, std::move(info));
}
