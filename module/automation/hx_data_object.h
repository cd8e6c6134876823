#pragma once
// The data object that carries a user-guided action's files (and, for actions that write a new file,
// its target path) to the shell extension, in the formats the shell itself hands a context-menu handler.
#include "vd_com.h"
#include "vd_path.h"
#include "vd_paths.h"

#include <vector>

class HX_data_object : public IDataObject, public VD_com {
public:
    HX_data_object();
    ~HX_data_object() override;

    void add_file(const wchar_t* path);
    void set_target(const VD_path& target);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) noexcept override;
    STDMETHODIMP_(ULONG) AddRef() noexcept override { return VD_com::AddRef(); }
    STDMETHODIMP_(ULONG) Release() noexcept override { return VD_com::Release(); }

    STDMETHODIMP GetData(FORMATETC* format, STGMEDIUM* medium) noexcept override;
    STDMETHODIMP GetDataHere(FORMATETC* format, STGMEDIUM* medium) noexcept override;
    STDMETHODIMP QueryGetData(FORMATETC* format) noexcept override;
    STDMETHODIMP GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) noexcept override;
    STDMETHODIMP SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) noexcept override;
    STDMETHODIMP EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) noexcept override;
    STDMETHODIMP DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) noexcept override;
    STDMETHODIMP DUnadvise(DWORD connection) noexcept override;
    STDMETHODIMP EnumDAdvise(IEnumSTATDATA** advise) noexcept override;

private:
    // The formats offered, in order: item-identifier array, file drop, target folder (when set).
    std::vector<FORMATETC> offered_formats() const;
    HRESULT render(CLIPFORMAT format, HGLOBAL* block);
    HRESULT render_id_list_array(HGLOBAL* block);
    HRESULT render_file_drop(HGLOBAL* block);
    HRESULT render_target(HGLOBAL* block) const;

    VD_paths files_;
    VD_path target_;
};
