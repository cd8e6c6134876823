#pragma once
// The calling contract of the product's driver-communication library: its class, its interface and the
// interface's method table. Positions count the methods from 0 (0 to 2 are IUnknown). The module calls
// through this declaration and the driver library companion implements it, so both agree on every slot.
// Only the named positions are the library's contract; an unused_N slot holds the place of a method
// whose meaning the product's library keeps to itself, and the module never calls one.
// Every method returns a 32-bit status; 0 is success.
#include "vd_win.h"

#include <cstdint>

class VD_path;

// {ACCA02A0-9526-4B4A-9C4F-2A4CA6421967}
inline constexpr GUID CLSID_HX_driver_library = {
    0xACCA02A0, 0x9526, 0x4B4A, {0x9C, 0x4F, 0x2A, 0x4C, 0xA6, 0x42, 0x19, 0x67}};
// {4C13966F-B37C-4B7A-ACFE-95C5B754561C}
inline constexpr GUID IID_HX_driver_library_i = {
    0x4C13966F, 0xB37C, 0x4B7A, {0xAC, 0xFE, 0x95, 0xC5, 0xB7, 0x54, 0x56, 0x1C}};

// A key identifier as it crosses the library's boundary: the field layout of HX_key_id (its table pointer,
// then set, special, the GUID, the provider id and the key context). Key ids the caller passes in are its
// own HX_key_id objects seen through this layout; the library only reads them, or fills set, special and
// the GUID of the ones it is asked to fill. Records the library hands out (positions 13 and 14) are its
// own allocations with a null table pointer, copied by the caller and given back at position 16.
struct HX_key_id_record {
    const void* table;
    std::uint32_t set;
    std::uint32_t special;
    GUID guid;
    wchar_t* provider_id;
    wchar_t* key_context;
};

// The marker GUIDs of key ids: giving the first makes an id special, the second changes nothing.
// {9670BF2B-DAB0-4198-0000-000000000000}
inline constexpr GUID HX_special_key_guid = {0x9670BF2B, 0xDAB0, 0x4198, {0, 0, 0, 0, 0, 0, 0, 0}};
// {9670BF2B-DAB0-4198-0500-000000000000}
inline constexpr GUID HX_ignored_key_guid = {0x9670BF2B, 0xDAB0, 0x4198, {0x05, 0, 0, 0, 0, 0, 0, 0}};

class HX_driver_library_i : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE unused_3() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_4() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_5() = 0;
    // 6: makes a key usable for a file; the caller passes 0 and 0xFFFFFFFF. Non-zero: cannot be loaded.
    virtual HRESULT STDMETHODCALLTYPE load_key(const HX_key_id_record* key, const wchar_t* path, DWORD reserved,
                                               DWORD flags) = 0;
    // 7: whether a key is available; the caller passes 0, 0. 0: available.
    virtual HRESULT STDMETHODCALLTYPE is_key_available(const GUID* key, DWORD reserved1, DWORD reserved2) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_8() = 0;
    // 9: the key of a folder, filled into `key`; callers pass flag 1.
    virtual HRESULT STDMETHODCALLTYPE get_folder_key(const wchar_t* path, HX_key_id_record* key, DWORD flag) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_10() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_11() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_12() = 0;
    // 13: the key of an open file. 0 encrypted, 1 not encrypted, else an error; `record` may be null.
    virtual HRESULT STDMETHODCALLTYPE get_handle_key(HANDLE file, HX_key_id_record** record) = 0;
    // 14: the key of a file. 0 with a record allocated by the library; 1 not encrypted.
    virtual HRESULT STDMETHODCALLTYPE get_file_key(const wchar_t* path, HX_key_id_record** record) = 0;
    // 15: the key (null: plain) for a file about to be created. 0x80070057: the name was refused.
    virtual HRESULT STDMETHODCALLTYPE set_new_file_key(const wchar_t* name, const HX_key_id_record* key) = 0;
    // 16: releases a record from 13 or 14.
    virtual HRESULT STDMETHODCALLTYPE free_key_record(HX_key_id_record* record) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_17() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_18() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_19() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_20() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_21() = 0;
    // 22: transforms a buffer in place under a key; `encrypt` 1 encrypts, 0 decrypts.
    virtual HRESULT STDMETHODCALLTYPE transform_buffer(BYTE* buffer, DWORD length, const HX_key_id_record* key,
                                                       DWORD encrypt) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_23() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_24() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_25() = 0;
    // 26: copies the driver's special information of a file onto another; the caller passes 0.
    virtual HRESULT STDMETHODCALLTYPE copy_special_information(const wchar_t* source, const wchar_t* target,
                                                               DWORD reserved) = 0;
    // 27: the key of a volume (drive index, A is 0), filled into `key`; `flag` may be null.
    virtual HRESULT STDMETHODCALLTYPE get_volume_key(DWORD drive, HX_key_id_record* key, DWORD* flag) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_28() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_29() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_30() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_31() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_32() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_33() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_34() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_35() = 0;
    // 36: starts creating files under a key at a file or folder path; the caller passes 0.
    virtual HRESULT STDMETHODCALLTYPE begin_keyed_creation(const wchar_t* path, const HX_key_id_record* key,
                                                           DWORD reserved) = 0;
    // 37: ends the keyed creation started at 36.
    virtual HRESULT STDMETHODCALLTYPE end_keyed_creation() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_38() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_39() = 0;
    // 40: hands a "kldenc" file to the driver; the result is not used.
    virtual HRESULT STDMETHODCALLTYPE hand_over_kldenc(const VD_path* source, const VD_path* target) = 0;
};
