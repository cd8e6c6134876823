#pragma once
// The edge of every COM method and DLL export: no exception crosses it.
#include "vd_trace.h"
#include "vd_win.h"

#include <new>

namespace vd {

template <typename F>
HRESULT com_boundary(const wchar_t* name, F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        VD_trace::error(name, static_cast<DWORD>(E_OUTOFMEMORY));
        return E_OUTOFMEMORY;
    } catch (...) {
        VD_trace::error(name, static_cast<DWORD>(E_UNEXPECTED));
        return E_UNEXPECTED;
    }
}

}  // namespace vd
