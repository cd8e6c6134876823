#pragma once
// The tag service's COM object: the tag interface over the store, with error information for failures.
#include "contract_refusal.h"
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

    // Positions the tag interface does not list: refused loudly, the process ends.
    HRESULT STDMETHODCALLTYPE unused_3() noexcept override { unlisted(3); }
    HRESULT STDMETHODCALLTYPE unused_4() noexcept override { unlisted(4); }
    HRESULT STDMETHODCALLTYPE unused_5() noexcept override { unlisted(5); }
    HRESULT STDMETHODCALLTYPE unused_6() noexcept override { unlisted(6); }
    HRESULT STDMETHODCALLTYPE unused_7() noexcept override { unlisted(7); }
    HRESULT STDMETHODCALLTYPE unused_8() noexcept override { unlisted(8); }
    HRESULT STDMETHODCALLTYPE get_file_tags(BSTR path, BYTE* tags, DWORD* size) noexcept override;
    HRESULT STDMETHODCALLTYPE set_file_tags(BSTR path, const BYTE* tags, DWORD size) noexcept override;
    HRESULT STDMETHODCALLTYPE merge_tags(const BYTE* source, DWORD source_size, BYTE* target,
                                         DWORD* target_size) noexcept override;

private:
    [[noreturn]] static void unlisted(unsigned position) noexcept;

    // Starts at 1: the creator holds the first reference and must release it.
    std::atomic<ULONG> refs_{1};
    ts::tag_store store_;
};
