/*
 * Hands a list of files, and optionally a target path, to a receiver as blocks of global memory.
 * GetData checks the request against offered_formats, render picks the builder for the format, and
 * make_block allocates and fills the block. QueryGetData and EnumFormatEtc answer from the same
 * target_ member, so the target has to be set before the object is passed on, or its format will
 * be missing from the answers. Data flows outwards only: SetData and the advise methods refuse.
 */
#include "hx_data_object.h"

#include "clipboard_formats.h"
#include "hx_enum_format.h"
#include "vd_handle.h"
#include "vd_trace.h"

#include <cstring>

namespace {

// A movable block is reached through its handle, hence the GlobalLock in make_block. GMEM_SHARE
// has no effect on Win32 and is harmless here.
constexpr UINT k_block_flags = GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_SHARE;

// An lindex of -1 asks for the whole content, and the null target device means there is no nested
// allocation to copy or free with the structure.
FORMATETC hglobal_format(CLIPFORMAT format) { return FORMATETC{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}; }

// A zeroed, movable, shareable block of `size` bytes with `head` and `tail` copied in one after the other.
HRESULT make_block(const void* head, size_t head_size, const void* tail, size_t tail_size, HGLOBAL* block) {
    // The holder keeps the block until release() below, so a failed lock does not leak it.
    vd::unique_hglobal memory(GlobalAlloc(k_block_flags, head_size + tail_size));
    if (!memory) return STG_E_MEDIUMFULL;
    void* p = GlobalLock(memory.get());
    if (!p) return STG_E_MEDIUMFULL;
    // Callers with only one part pass nullptr and 0 for the other, and memcpy must not be given a
    // null pointer even for zero bytes.
    if (head_size) std::memcpy(p, head, head_size);
    if (tail_size) std::memcpy(static_cast<char*>(p) + head_size, tail, tail_size);
    GlobalUnlock(memory.get());
    *block = memory.release();
    return S_OK;
}

}  // namespace

HX_data_object::HX_data_object() { VD_trace::enter(L"HX_data_object::HX_data_object"); }

HX_data_object::~HX_data_object() { VD_trace::enter(L"HX_data_object::~HX_data_object"); }

void HX_data_object::add_file(const wchar_t* path) { files_.add(path); }

void HX_data_object::set_target(const VD_path& target) { target_ = target; }

// The list is rebuilt on each call, so a target set later shows up in the next GetData or
// EnumFormatEtc, but not in an enumerator already handed out, which has its own copy.
std::vector<FORMATETC> HX_data_object::offered_formats() const {
    std::vector<FORMATETC> formats{hglobal_format(static_cast<CLIPFORMAT>(cf_shell_idlist_array())),
                                   hglobal_format(CF_HDROP)};
    if (target_.is_not_empty()) formats.push_back(hglobal_format(static_cast<CLIPFORMAT>(cf_target_folder())));
    return formats;
}

STDMETHODIMP HX_data_object::QueryInterface(REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    VD_trace::interface_request(L"HX_data_object::QueryInterface", 0, &riid);
    if (VD_com::QueryInterface(riid, ppv) == S_OK) return S_OK;
    if (IsEqualIID(riid, IID_IDataObject)) {
        *ppv = static_cast<IDataObject*>(this);
        // The pointer handed out counts as a reference of its own, which the caller has to
        // release.
        VD_com::AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

STDMETHODIMP HX_data_object::GetData(FORMATETC* format, STGMEDIUM* medium) noexcept {
    VD_trace::enter(L"HX_data_object::GetData");
    if (!format || !medium) return E_INVALIDARG;
    // The method is noexcept, so an exception leaving it would end the process; building the
    // format list or rendering may throw, and both are turned into HRESULTs.
    try {
        bool offered = false;
        // Only the clipboard format is compared; the aspect and index of the request play no part.
        for (const FORMATETC& f : offered_formats()) offered = offered || f.cfFormat == format->cfFormat;
        if (!offered) return DV_E_FORMATETC;
        // tymed is a bit mask, so it is enough that the global-memory bit is among the accepted
        // media: TYMED_HGLOBAL | TYMED_ISTREAM (1 | 4 = 5) passes, TYMED_ISTREAM alone gives
        // DV_E_TYMED.
        if (!(format->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
        HGLOBAL block = nullptr;
        const HRESULT hr = render(format->cfFormat, &block);
        // The caller's medium is still untouched here, so a failed request leaves nothing in it to
        // release.
        if (FAILED(hr)) return hr;
        // The receiver owns the block and frees it (no release object).
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = block;
        medium->pUnkForRelease = nullptr;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return STG_E_MEDIUMFULL;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// The last line takes whatever is left. That can only be the target format, because GetData has
// already turned down what is not offered; a format added to offered_formats needs its own branch
// here.
HRESULT HX_data_object::render(CLIPFORMAT format, HGLOBAL* block) {
    if (format == CF_HDROP) return render_file_drop(block);
    if (format == cf_shell_idlist_array()) return render_id_list_array(block);
    return render_target(block);
}

HRESULT HX_data_object::render_id_list_array(HGLOBAL* block) {
    const void* array = files_.get_id_list_array();
    if (!array) {
        VD_trace::message(L"HX_data_object::GetData", L"Unable to build the item identifier array!\n");
        return E_FAIL;
    }
    return make_block(array, files_.get_id_list_array_size(), nullptr, 0, block);
}

HRESULT HX_data_object::render_file_drop(HGLOBAL* block) {
    DROPFILES header{};
    // The offset counts from the start of the block. The header is 20 bytes and make_block puts
    // the names straight after it, so they begin at byte 20.
    header.pFiles = sizeof(DROPFILES);
    if (!GetCursorPos(&header.pt)) header.pt = POINT{0, 0};
    // Marks the point as screen coordinates, which is what GetCursorPos delivers.
    header.fNC = TRUE;
    header.fWide = TRUE;
    // A file list ends with an empty name, so an empty list is two wide zeros, and the whole block
    // is then 20 + 4 = 24 bytes.
    static const wchar_t no_names[2] = {0, 0};
    const wchar_t* names = files_.get_name_list();
    if (!names) return make_block(&header, sizeof header, no_names, sizeof no_names, block);
    return make_block(&header, sizeof header, names, files_.get_name_list_size(), block);
}

HRESULT HX_data_object::render_target(HGLOBAL* block) const {
    // The length is in characters and the terminator is copied too: a target of 6 characters takes
    // (6 + 1) * 2 = 14 bytes.
    return make_block(target_.get_string(), (target_.length() + 1) * sizeof(wchar_t), nullptr, 0, block);
}

STDMETHODIMP HX_data_object::QueryGetData(FORMATETC* format) noexcept {
    VD_trace::enter(L"HX_data_object::QueryGetData");
    // Each refusal here is E_INVALIDARG, whereas GetData tells an unknown format from an
    // unsuitable medium.
    if (!format || !(format->tymed & TYMED_HGLOBAL)) return E_INVALIDARG;
    // The file-drop format is rendered on request but, as with the shell's own objects, not announced here.
    if (format->cfFormat == cf_shell_idlist_array()) return S_OK;
    if (format->cfFormat == cf_target_folder() && target_.is_not_empty()) return S_OK;
    return E_INVALIDARG;
}

STDMETHODIMP HX_data_object::EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) noexcept {
    VD_trace::enter(L"HX_data_object::EnumFormatEtc");
    if (!formats) return E_POINTER;
    *formats = nullptr;
    if (direction != DATADIR_GET) return E_NOTIMPL;
    try {
        const std::vector<FORMATETC> list = offered_formats();
        // The caller ends up holding the only reference.
        vd::com_ptr<HX_enum_format> enumerator(new HX_enum_format(list.data(), static_cast<ULONG>(list.size())));
        return enumerator->QueryInterface(IID_IEnumFORMATETC, reinterpret_cast<void**>(formats));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

STDMETHODIMP HX_data_object::SetData(FORMATETC*, STGMEDIUM*, BOOL) noexcept {
    VD_trace::enter(L"HX_data_object::SetData");
    // Since the call fails, the medium stays with the caller, even if it asked for ownership to
    // pass.
    return DV_E_FORMATETC;
}

STDMETHODIMP HX_data_object::GetDataHere(FORMATETC*, STGMEDIUM*) noexcept {
    VD_trace::message(L"HX_data_object::GetDataHere", L"E_NOTIMPL\n");
    return E_NOTIMPL;
}

STDMETHODIMP HX_data_object::GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) noexcept {
    VD_trace::message(L"HX_data_object::GetCanonicalFormatEtc", L"E_NOTIMPL\n");
    return E_NOTIMPL;
}

STDMETHODIMP HX_data_object::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) noexcept {
    VD_trace::message(L"HX_data_object::DAdvise", L"E_NOTIMPL\n");
    return E_NOTIMPL;
}

STDMETHODIMP HX_data_object::DUnadvise(DWORD) noexcept {
    VD_trace::message(L"HX_data_object::DUnadvise", L"E_NOTIMPL\n");
    return E_NOTIMPL;
}

STDMETHODIMP HX_data_object::EnumDAdvise(IEnumSTATDATA**) noexcept {
    VD_trace::message(L"HX_data_object::EnumDAdvise", L"E_NOTIMPL\n");
    return E_NOTIMPL;
}
