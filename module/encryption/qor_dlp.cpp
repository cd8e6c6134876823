/*
 * Passes reads, writes and merges of file tags to a COM tag service, and turns the absence of that
 * service into the plain answer 1. The outer class forwards to an implementation object that tries
 * to create the service once, in its constructor; later calls only test the flag set there.
 * Results of the service go through one shared check, which separates failures from unusual
 * successes.
 */
#include "qor_dlp.h"

#include "hx_com_error.h"
#include "vd_trace.h"

#include <new>

namespace {

constexpr DWORD k_any_context = 23;  // in-process server and handler, local and remote server

// A BSTR of the path for one call of the service.
vd::unique_bstr path_bstr(const wchar_t* path) {
    // A null path becomes an empty BSTR, so a null result here can only mean that memory ran out.
    vd::unique_bstr b(SysAllocString(path ? path : L""));
    if (!b) throw std::bad_alloc();
    return b;
}

// 0 as it is; a failure raises; another answer is traced with its error line and returned.
HRESULT checked(HRESULT hr, IUnknown* service, const wchar_t* name, const wchar_t* failure) {
    // Only negative values count as failures; a positive one such as S_FALSE passes this line, is
    // traced below and goes back to the caller.
    if (FAILED(hr)) HX_com_error::check(hr, service, IID_QOR_tag_service_i);
    if (hr != S_OK) {
        VD_trace::message(name, failure);
        VD_trace::error(name, static_cast<DWORD>(hr));
    }
    return hr;
}

}  // namespace

QOR_dlp_impl::QOR_dlp_impl() {
    static constexpr wchar_t name[] = L"QOR_dlp_impl::QOR_dlp_impl";
    VD_trace::enter(name);
    vd::com_ptr<IUnknown> unknown;
    HRESULT hr = CoCreateInstance(CLSID_QOR_tag_service, nullptr, k_any_context, IID_IUnknown, unknown.put_void());
    // Each step runs only if the one before succeeded, so hr keeps the first failure for the
    // trace.
    if (SUCCEEDED(hr)) hr = OleRun(unknown.get());
    if (SUCCEEDED(hr)) hr = unknown.query(IID_QOR_tag_service_i, service_);
    if (FAILED(hr) || !service_) {
        service_.reset();
        VD_trace::message(name, L"Failed to instantiate WQTA interface.\n");
        // When hr reports success but no interface came back, E_NOINTERFACE is traced in its
        // place.
        VD_trace::error(name, static_cast<DWORD>(FAILED(hr) ? hr : E_NOINTERFACE));
        return;
    }
    available_ = true;
}

QOR_dlp_impl::~QOR_dlp_impl() {
    // The interface goes before COM is uninitialised (com_ is destroyed last).
    service_.reset();
}

HRESULT QOR_dlp_impl::get_file_tags(const wchar_t* path, QOR_dlp_tags& tags) {
    if (!available_) return 1;
    static constexpr wchar_t name[] = L"QOR_dlp_impl::get_file_tags";
    VD_trace::enter(name);
    vd::unique_bstr b = path_bstr(path);
    DWORD size = 0;
    const HRESULT hr = service_->get_file_tags(b.get(), tags.buffer(), &size);
    // The size is settled before the check, which can throw: after a failure the tags count as
    // empty instead of keeping an old size over a buffer the call may have touched.
    tags.set_size(SUCCEEDED(hr) ? size : 0);
    return checked(hr, service_.get(), name, L"Failed to get file tags:\n");
}

HRESULT QOR_dlp_impl::set_file_tags(const wchar_t* path, const QOR_dlp_tags& tags) {
    if (!available_) return 1;
    static constexpr wchar_t name[] = L"QOR_dlp_impl::set_file_tags";
    VD_trace::enter(name);
    vd::unique_bstr b = path_bstr(path);
    const HRESULT hr = service_->set_file_tags(b.get(), tags.buffer(), tags.size());
    return checked(hr, service_.get(), name, L"Failed to set file tags:\n");
}

HRESULT QOR_dlp_impl::merge_file_tags(const QOR_dlp_tags& source, QOR_dlp_tags& target) {
    if (!available_) return 1;
    static constexpr wchar_t name[] = L"QOR_dlp_impl::merge_file_tags";
    VD_trace::enter(name);
    // Goes in as the bytes used in the target and comes back as the merged length; on failure the
    // target keeps its old size.
    DWORD size = target.size();
    const HRESULT hr = service_->merge_tags(source.buffer(), source.size(), target.buffer(), &size);
    if (SUCCEEDED(hr)) target.set_size(size);
    return checked(hr, service_.get(), name, L"Failed to merge file tags:\n");
}

QOR_dlp::QOR_dlp() {
    VD_trace::enter(L"QOR_dlp::QOR_dlp");
    impl_ = std::make_unique<QOR_dlp_impl>();
}

QOR_dlp::~QOR_dlp() { VD_trace::enter(L"QOR_dlp::~QOR_dlp"); }

HRESULT QOR_dlp::get_file_tags(const wchar_t* path, QOR_dlp_tags& tags) {
    VD_trace::enter(L"QOR_dlp::get_file_tags");
    // An absent service still leaves an implementation object, so callers see its 1 here, not
    // E_NOINTERFACE.
    return impl_ ? impl_->get_file_tags(path, tags) : E_NOINTERFACE;
}

HRESULT QOR_dlp::set_file_tags(const wchar_t* path, const QOR_dlp_tags& tags) {
    VD_trace::enter(L"QOR_dlp::set_file_tags");
    return impl_ ? impl_->set_file_tags(path, tags) : E_NOINTERFACE;
}

HRESULT QOR_dlp::merge_file_tags(const QOR_dlp_tags& source, QOR_dlp_tags& target) {
    VD_trace::enter(L"QOR_dlp::merge_file_tags");
    return impl_ ? impl_->merge_file_tags(source, target) : E_NOINTERFACE;
}
