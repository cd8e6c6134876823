/*
 * Declares the COM object that serves file tags out of a store it owns. Its lifetime follows its
 * own reference count, while a separate count of living objects serves the DLL as a whole. It also
 * answers ISupportErrorInfo, so clients can learn that failures of the tag interface may carry a
 * description.
 */
#pragma once
// The tag service's COM object: the tag interface over the store, with error information for failures.
#include "qor_dlp_service.h"
#include "ts_store.h"

#include <atomic>

class TS_service final : public QOR_tag_service_i, public ISupportErrorInfo {
public:
    TS_service();
    ~TS_service();
    // A copy would duplicate the reference count and miss the count of living objects.
    TS_service(const TS_service&) = delete;
    TS_service& operator=(const TS_service&) = delete;

    static long live_objects() noexcept;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
    ULONG STDMETHODCALLTYPE AddRef() noexcept override;
    ULONG STDMETHODCALLTYPE Release() noexcept override;
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) noexcept override;

    HRESULT STDMETHODCALLTYPE get_version(DWORD* version) noexcept override;
    HRESULT STDMETHODCALLTYPE get_capacity(DWORD* bytes) noexcept override;
    HRESULT STDMETHODCALLTYPE clear_file_tags(BSTR path) noexcept override;
    HRESULT STDMETHODCALLTYPE has_file_tags(BSTR path, BOOL* has) noexcept override;
    HRESULT STDMETHODCALLTYPE count_tags(const BYTE* tags, DWORD size, DWORD* count) noexcept override;
    HRESULT STDMETHODCALLTYPE get_store_path(BSTR* path) noexcept override;
    HRESULT STDMETHODCALLTYPE get_file_tags(BSTR path, BYTE* tags, DWORD* size) noexcept override;
    HRESULT STDMETHODCALLTYPE set_file_tags(BSTR path, const BYTE* tags, DWORD size) noexcept override;
    HRESULT STDMETHODCALLTYPE merge_tags(const BYTE* source, DWORD source_size, BYTE* target,
                                         DWORD* target_size) noexcept override;

private:
    // Starts at 1: the creator holds the first reference and must release it.
    std::atomic<ULONG> refs_{1};
    ts::tag_store store_;
};
