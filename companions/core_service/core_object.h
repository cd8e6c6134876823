#pragma once
// The COM object of one core class. Both classes have the same shape (IDispatch plus execute) and keep no
// state, so one template serves both; every request goes to core_answer.
#include "core_answer.h"
#include "hx_core_interfaces.h"

#include <atomic>

// Objects alive in this process, for DllCanUnloadNow (the frame counts server locks).
namespace core_module {
void lock() noexcept;
void unlock() noexcept;
long count() noexcept;
}  // namespace core_module

template <typename Interface>
class core_object final : public Interface {
public:
    core_object(const IID& iid, core_class cls) : iid_(iid), class_(cls) { core_module::lock(); }
    ~core_object() { core_module::unlock(); }
    core_object(const core_object&) = delete;
    core_object& operator=(const core_object&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, iid_)) {
            *ppv = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() noexcept override { return static_cast<ULONG>(++refs_); }
    STDMETHODIMP_(ULONG) Release() noexcept override {
        const LONG count = --refs_;
        if (count == 0) delete this;
        return static_cast<ULONG>(count);
    }

    STDMETHODIMP GetTypeInfoCount(UINT* count) noexcept override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) noexcept override {
        if (info) *info = nullptr;
        return DISP_E_BADINDEX;
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) noexcept override {
        return core_dispatch::ids_of_names(names, count, ids);
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO*, UINT* arg_error) noexcept override {
        return core_dispatch::invoke(class_, id, flags, params, result, arg_error);
    }

    STDMETHODIMP execute(BSTR request, BSTR* result, LONG* status) noexcept override {
        return core_answer(class_, request, result, status);
    }

private:
    std::atomic<LONG> refs_{1};
    const IID iid_;
    const core_class class_;
};
