#pragma once
// The data-loss-prevention tag service as its callers see it: its class, its tag interface and the size
// bound of a tag block. The module's wrapper (QOR_dlp) and the service itself compile against this
// header. Tag blocks are opaque to callers; the service documents their inner form.
#include "vd_win.h"

// {9966C056-8AD3-41D2-A7AB-F28DEC8D216F}
inline constexpr CLSID CLSID_QOR_tag_service = {0x9966C056, 0x8AD3, 0x41D2, {0xA7, 0xAB, 0xF2, 0x8D, 0xEC, 0x8D, 0x21, 0x6F}};
// {C7A7FF0A-E5F2-48A3-87F2-28AE1C5A7966}
inline constexpr IID IID_QOR_tag_service_i = {0xC7A7FF0A, 0xE5F2, 0x48A3, {0x87, 0xF2, 0x28, 0xAE, 0x1C, 0x5A, 0x79, 0x66}};

// Every tag buffer that a caller hands to the service holds this many bytes: get_file_tags and
// merge_tags never write more, and set_file_tags refuses larger blocks.
constexpr DWORD QOR_dlp_tag_capacity = 65536;

// Method positions count IUnknown's three first: get_file_tags is 9, set_file_tags 10, merge_tags 11.
// Only those three are the service's contract; unused_N holds the place of a method whose meaning the
// product's service keeps to itself, and no caller calls one.
struct QOR_tag_service_i : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE unused_3() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_4() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_5() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_6() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_7() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_8() = 0;
    // Fills tags (QOR_dlp_tag_capacity bytes) and *size; a file without tags gives size 0 and S_OK.
    virtual HRESULT STDMETHODCALLTYPE get_file_tags(BSTR path, BYTE* tags, DWORD* size) = 0;          // 9
    // Replaces the file's tags; size 0 removes them.
    virtual HRESULT STDMETHODCALLTYPE set_file_tags(BSTR path, const BYTE* tags, DWORD size) = 0;     // 10
    // Merges source into target (QOR_dlp_tag_capacity bytes), updating *target_size; target unchanged on
    // failure.
    virtual HRESULT STDMETHODCALLTYPE merge_tags(const BYTE* source, DWORD source_size, BYTE* target,
                                                 DWORD* target_size) = 0;                              // 11
};
