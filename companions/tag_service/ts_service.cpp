#include "ts_service.h"

#include "ts_tag_block.h"
#include "vd_handle.h"

#include <cstring>
#include <new>
#include <string>

namespace {

// Counts living objects across all threads; the DLL's class table hands it out through
// live_objects.
std::atomic<long> g_objects{0};

// Sets the thread's error information for a failure and returns it.
HRESULT fail(HRESULT hr, const wchar_t* description) noexcept {
    // The description is best effort: if one of these steps fails, the caller still gets the
    // original hr.
    vd::com_ptr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(create.put()))) {
        create->SetGUID(IID_QOR_tag_service_i);
        create->SetSource(const_cast<LPOLESTR>(L"QorlexTagService"));
        create->SetDescription(const_cast<LPOLESTR>(description));
        vd::com_ptr<IErrorInfo> info;
        if (SUCCEEDED(create.query(IID_IErrorInfo, info))) SetErrorInfo(0, info.get());
    }
    return hr;
}

template <typename F>
HRESULT guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail(E_OUTOFMEMORY, L"Out of memory");
    } catch (...) {
        return fail(E_UNEXPECTED, L"Unexpected failure");
    }
}

// A null BSTR is a valid empty string. The length comes from the BSTR itself, so embedded nulls
// are kept.
std::wstring text(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

}  // namespace

// The count goes up only after the store is built: if that throws, the destructor does not run and
// the count still matches.
TS_service::TS_service() : store_(ts::tag_store::default_folder()) { ++g_objects; }
TS_service::~TS_service() { --g_objects; }

long TS_service::live_objects() noexcept { return g_objects.load(); }

HRESULT TS_service::QueryInterface(REFIID iid, void** out) noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Both bases derive from IUnknown. IUnknown is always answered through the same one, since COM
    // compares that pointer to tell whether two interfaces belong to one object.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_QOR_tag_service_i))
        *out = static_cast<QOR_tag_service_i*>(this);
    else if (IsEqualIID(iid, IID_ISupportErrorInfo))
        *out = static_cast<ISupportErrorInfo*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG TS_service::AddRef() noexcept { return ++refs_; }

ULONG TS_service::Release() noexcept {
    // The count is kept in a local because refs_ is gone once the object is deleted.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT TS_service::InterfaceSupportsErrorInfo(REFIID iid) noexcept {
    return IsEqualIID(iid, IID_QOR_tag_service_i) ? S_OK : S_FALSE;
}

void TS_service::unlisted(unsigned position) noexcept {
    contract_refusal::refuse_position(L"TS_service", position, L"the tag service's interface");
}

HRESULT TS_service::get_file_tags(BSTR path, BYTE* tags, DWORD* size) noexcept {
    return guarded([&] {
        // The size is output only, so the caller's buffer must hold QOR_dlp_tag_capacity bytes
        // whatever *size says on entry.
        if (!tags || !size) return E_POINTER;
        *size = 0;
        std::vector<uint8_t> block;
        const HRESULT hr = store_.read(text(path), block);
        if (FAILED(hr)) return fail(hr, L"The tag store cannot be read");
        if (block.size() > QOR_dlp_tag_capacity) return fail(HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT), L"Damaged record");
        if (!block.empty()) memcpy(tags, block.data(), block.size());
        *size = static_cast<DWORD>(block.size());
        // Success has two forms: S_OK, with size 0 when the file has no tags, and S_FALSE when the
        // path names no file that can be opened, or a folder.
        return hr;
    });
}

HRESULT TS_service::set_file_tags(BSTR path, const BYTE* tags, DWORD size) noexcept {
    return guarded([&] {
        if (size && !tags) return E_POINTER;
        // Parsing comes before the write, so a damaged block leaves the stored tags as they were.
        const auto block = ts::tag_block::parse(tags, size);
        if (!block) return fail(E_INVALIDARG, L"The tag block is damaged");
        // Stored in its canonical form: a block with no records is no tags at all.
        const std::vector<uint8_t> bytes = block->serialise();
        const HRESULT hr = store_.write(text(path), bytes.data(), bytes.size());
        return FAILED(hr) ? fail(hr, L"The tag store cannot be written") : hr;
    });
}

// The target is both input and output: *target_size gives its present tags on entry and the merged
// size on return, while the buffer itself must have room for QOR_dlp_tag_capacity bytes.
HRESULT TS_service::merge_tags(const BYTE* source, DWORD source_size, BYTE* target, DWORD* target_size) noexcept {
    return guarded([&] {
        if (!target || !target_size || (source_size && !source)) return E_POINTER;
        auto into = ts::tag_block::parse(target, *target_size);
        const auto from = ts::tag_block::parse(source, source_size);
        if (!into || !from) return fail(E_INVALIDARG, L"A tag block is damaged");
        into->unite(*from);
        const std::vector<uint8_t> bytes = into->serialise();
        // Checked before the copy, so a result that is too large leaves the target and its size
        // unchanged.
        if (bytes.size() > QOR_dlp_tag_capacity)
            return fail(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), L"The merged tags do not fit");
        if (!bytes.empty()) memcpy(target, bytes.data(), bytes.size());
        *target_size = static_cast<DWORD>(bytes.size());
        return S_OK;
    });
}
