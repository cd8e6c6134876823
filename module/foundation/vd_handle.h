/*
 * Ties system resources to C++ scope. unique_resource holds one value and takes its empty value
 * and its closing call from a traits struct, so a new kind of handle needs a traits struct and an
 * alias. Ownership moves on through release and the move operations. com_ptr does the same with
 * COM reference counts and can also be copied. The remaining classes pair a begin call with its
 * end call and make the end call only if the begin call succeeded.
 */
#pragma once
// Move-only owners for every kind of handle the project holds. Closing never changes the thread's
// last-error value, so an owner going out of scope cannot spoil an error a caller is about to read.
#include "vd_win.h"

#include <utility>

namespace vd {

// Takes the last-error value when built and writes it back when destroyed, so calls made in
// between leave no trace in GetLastError.
class last_error_keeper {
public:
    last_error_keeper() noexcept : saved_(GetLastError()) {}
    ~last_error_keeper() { SetLastError(saved_); }
    last_error_keeper(const last_error_keeper&) = delete;
    last_error_keeper& operator=(const last_error_keeper&) = delete;
private:
    DWORD saved_;
};

// value_ is either Traits::invalid() or a value this object has to close. Copying is deleted
// because two owners would close the same value twice.
template <typename Traits>
class unique_resource {
public:
    using value_type = typename Traits::value_type;

    unique_resource() noexcept : value_(Traits::invalid()) {}
    explicit unique_resource(value_type v) noexcept : value_(v) {}
    ~unique_resource() { reset(); }
    unique_resource(unique_resource&& o) noexcept : value_(o.release()) {}
    unique_resource& operator=(unique_resource&& o) noexcept {
        // o is emptied first; then the value held here is closed and replaced.
        if (this != &o) reset(o.release());
        return *this;
    }
    unique_resource(const unique_resource&) = delete;
    unique_resource& operator=(const unique_resource&) = delete;

    value_type get() const noexcept { return value_; }
    bool valid() const noexcept { return value_ != Traits::invalid(); }
    explicit operator bool() const noexcept { return valid(); }
    // Gives up ownership without closing; closing the returned value is now the caller's duty.
    value_type release() noexcept { return std::exchange(value_, Traits::invalid()); }
    // Closes the held value, if there is one, and takes over v. v must not be the value already
    // held: it would be closed and then kept.
    void reset(value_type v = Traits::invalid()) noexcept {
        if (valid()) {
            // Lives until the end of this block, so the last error is restored after the close.
            last_error_keeper keep;
            Traits::close(value_);
        }
        value_ = v;
    }
    // For APIs that fill an out parameter; the current value is closed first.
    value_type* put() noexcept { reset(); return &value_; }

private:
    value_type value_;
};

// CreateFileW reports failure with INVALID_HANDLE_VALUE, not null. Its result belongs in this kind
// of owner; under kernel_handle_traits a failed open would count as valid.
struct file_handle_traits {
    using value_type = HANDLE;
    static value_type invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(value_type h) noexcept { ::CloseHandle(h); }
};
struct kernel_handle_traits {  // events, mutexes, threads, processes, tokens, mappings
    using value_type = HANDLE;
    static value_type invalid() noexcept { return nullptr; }
    static void close(value_type h) noexcept { ::CloseHandle(h); }
};
// Search handles from FindFirstFileW must be ended with FindClose, not CloseHandle.
struct find_handle_traits {
    using value_type = HANDLE;
    static value_type invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(value_type h) noexcept { ::FindClose(h); }
};
struct reg_key_traits {
    using value_type = HKEY;
    static value_type invalid() noexcept { return nullptr; }
    static void close(value_type h) noexcept { ::RegCloseKey(h); }
};
struct module_traits {
    using value_type = HMODULE;
    static value_type invalid() noexcept { return nullptr; }
    static void close(value_type h) noexcept { ::FreeLibrary(h); }
};
struct bstr_traits {
    using value_type = BSTR;
    static value_type invalid() noexcept { return nullptr; }
    static void close(value_type h) noexcept { ::SysFreeString(h); }
};
struct cotaskmem_traits {
    using value_type = void*;
    static value_type invalid() noexcept { return nullptr; }
    static void close(value_type h) noexcept { ::CoTaskMemFree(h); }
};
// The value must be the base address MapViewOfFile returned, not an address inside the view.
struct view_traits {
    using value_type = void*;
    static value_type invalid() noexcept { return nullptr; }
    static void close(value_type h) noexcept { ::UnmapViewOfFile(h); }
};
struct hglobal_traits {
    using value_type = HGLOBAL;
    static value_type invalid() noexcept { return nullptr; }
    static void close(value_type h) noexcept { ::GlobalFree(h); }
};
struct hlocal_traits {  // buffers the system allocates for us (FormatMessageW, SDDL conversions)
    using value_type = HLOCAL;
    static value_type invalid() noexcept { return nullptr; }
    static void close(value_type h) noexcept { ::LocalFree(h); }
};

// CreateActCtxW also fails with INVALID_HANDLE_VALUE, hence this empty value.
struct actctx_traits {  // activation contexts (CreateActCtxW)
    using value_type = HANDLE;
    static value_type invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(value_type h) noexcept { ::ReleaseActCtx(h); }
};

using unique_file = unique_resource<file_handle_traits>;
using unique_handle = unique_resource<kernel_handle_traits>;
using unique_find = unique_resource<find_handle_traits>;
using unique_hkey = unique_resource<reg_key_traits>;
using unique_module = unique_resource<module_traits>;
using unique_bstr = unique_resource<bstr_traits>;
using unique_cotaskmem = unique_resource<cotaskmem_traits>;
using unique_view = unique_resource<view_traits>;
using unique_hglobal = unique_resource<hglobal_traits>;
using unique_hlocal = unique_resource<hlocal_traits>;
using unique_actctx = unique_resource<actctx_traits>;

// An activation context active on the current thread for the lifetime of the object (the context itself
// stays with its owner, which must outlive this).
class actctx_activation {
public:
    explicit actctx_activation(HANDLE context) noexcept : active_(::ActivateActCtx(context, &cookie_) != FALSE) {}
    // Must run on the thread that activated the context, and nested activations must end in
    // reverse order.
    ~actctx_activation() { if (active_) ::DeactivateActCtx(0, cookie_); }
    actctx_activation(const actctx_activation&) = delete;
    actctx_activation& operator=(const actctx_activation&) = delete;
    bool active() const noexcept { return active_; }
private:
    // Has to stay declared before active_: members are initialised in this order, so the 0 is in
    // place before ActivateActCtx writes the cookie.
    ULONG_PTR cookie_ = 0;
    bool active_;
};

// Owner of one COM interface reference.
template <typename T>
class com_ptr {
public:
    com_ptr() noexcept = default;
    com_ptr(std::nullptr_t) noexcept {}
    // Takes over the reference the caller holds. With add_ref it adds one of its own and the
    // caller keeps theirs.
    explicit com_ptr(T* p, bool add_ref = false) noexcept : p_(p) { if (p_ && add_ref) p_->AddRef(); }
    ~com_ptr() { reset(); }
    com_ptr(const com_ptr& o) noexcept : p_(o.p_) { if (p_) p_->AddRef(); }
    com_ptr(com_ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    // o is built by copy or move at the call. After the swap it holds the old pointer and releases
    // it on leaving, which also covers self-assignment.
    com_ptr& operator=(com_ptr o) noexcept { std::swap(p_, o.p_); return *this; }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // The old reference is released first, as the API that fills the pointer just overwrites it.
    T** put() noexcept { reset(); return &p_; }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
    T* detach() noexcept { return std::exchange(p_, nullptr); }
    void reset() noexcept {
        // p_ is already null when Release runs, so code called back from it finds this pointer
        // empty.
        if (T* p = std::exchange(p_, nullptr)) {
            last_error_keeper keep;
            p->Release();
        }
    }
    template <typename U>
    HRESULT query(REFIID iid, com_ptr<U>& out) const noexcept {
        // A successful QueryInterface has added the reference that out then owns. With no
        // interface held here, out keeps what it had.
        return p_ ? p_->QueryInterface(iid, out.put_void()) : E_POINTER;
    }

private:
    T* p_ = nullptr;
};

// COM initialised for the lifetime of the object on the current thread (balanced only on success).
class com_init {
public:
    com_init() noexcept : hr_(::CoInitialize(nullptr)) {}
    // S_FALSE, for a thread already initialised, is also a success and needs its own
    // CoUninitialize; RPC_E_CHANGED_MODE is a failure and must not be balanced.
    ~com_init() { if (SUCCEEDED(hr_)) ::CoUninitialize(); }
    com_init(const com_init&) = delete;
    com_init& operator=(const com_init&) = delete;
    HRESULT result() const noexcept { return hr_; }
private:
    HRESULT hr_;
};

// The same pairing as com_init for OLE, which also sets up COM on the thread as a single-threaded
// apartment.
class ole_init {
public:
    ole_init() noexcept : hr_(::OleInitialize(nullptr)) {}
    ~ole_init() { if (SUCCEEDED(hr_)) ::OleUninitialize(); }
    ole_init(const ole_init&) = delete;
    ole_init& operator=(const ole_init&) = delete;
    HRESULT result() const noexcept { return hr_; }
private:
    HRESULT hr_;
};

}  // namespace vd
