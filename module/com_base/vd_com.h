#pragma once
// Base of every COM object of the module: reference counting, the module's live-object count, and the
// class factory. An object has its own interface as first base and VD_com as second; its IUnknown is the
// VD_com facet, and a class object handed out by DllGetClassObject is the object itself.
#include "vd_win.h"

#include <atomic>

class VD_com : public IClassFactory {
public:
    VD_com();
    virtual ~VD_com();
    VD_com(const VD_com&) = delete;
    VD_com& operator=(const VD_com&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) noexcept override;
    STDMETHODIMP_(ULONG) AddRef() noexcept override;
    STDMETHODIMP_(ULONG) Release() noexcept override;
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override;
    STDMETHODIMP LockServer(BOOL lock) noexcept override;

    // Number of module objects alive in this process.
    static long object_count() noexcept;
    // DllCanUnloadNow's answer: S_OK once no module object is alive, else S_FALSE.
    static HRESULT can_unload_now() noexcept;
    // DllGetClassObject's answer from a new object (null when memory ran out): the object's `iid`, after
    // which the creator's own reference is dropped.
    static HRESULT hand_out(VD_com* object, REFIID iid, void** out) noexcept;

protected:
    // The VD_com facet as IUnknown, the identity of the object.
    IUnknown* identity() noexcept { return static_cast<IClassFactory*>(this); }

private:
    std::atomic<LONG> refs_{1};
};
