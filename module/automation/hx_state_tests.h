#pragma once
// The questions the encryption-state queries put about a file, a handle or a folder: the driver's
// answers (through the encryption facade) and the recognisers of the module's own protected file kinds.
// The queries depend on this interface only, so the order of the tests and the states they decide are
// independent of where each answer comes from.
#include "hx_key_id.h"
#include "vd_path.h"
#include "vd_win.h"

class HX_state_tests {
public:
    virtual ~HX_state_tests() = default;

    // Whether the path is there, and whether it is a file, as VD_path::exists and is_file answer.
    virtual bool exists(const wchar_t* path) { return VD_path(path).exists(); }
    virtual bool is_file(const wchar_t* path) { return VD_path(path).is_file(); }

    // The driver: a file's key (an empty id when there is none), whether it is encrypted, whether a
    // path or file lies in removable-media encryption, and whether a folder is under a key (non-zero),
    // with that key.
    virtual HX_key_id get_file_key(const wchar_t* path) = 0;
    virtual HX_key_id get_file_key(HANDLE file) = 0;
    virtual bool is_file_encrypted(const wchar_t* path) = 0;
    virtual bool is_file_encrypted(HANDLE file) = 0;
    virtual bool is_rm_protected(const wchar_t* path) = 0;
    virtual bool is_rm_protected(HANDLE file) = 0;
    virtual int is_folder_controlled(const wchar_t* path, HX_key_id* key) = 0;

    // The recognisers.
    virtual bool is_selfextractor(const wchar_t* path) = 0;
    virtual bool is_selfextractor(HANDLE file) = 0;
    virtual bool is_attachment(const wchar_t* path) = 0;
    virtual bool is_attachment(HANDLE file) = 0;
    virtual bool is_keystore(const wchar_t* path) = 0;
    virtual bool is_keystore(HANDLE file) = 0;

    // The removable-device decision for a device id: S_OK to be encrypted, S_FALSE not, or a failure.
    virtual HRESULT is_device_protected(const wchar_t* device_id) = 0;
    // The name of the removable-media container folder (may be empty).
    virtual const wchar_t* container_folder_name() = 0;
};
