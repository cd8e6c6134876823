#pragma once
// The encryption-state queries of the automation object: the order of the tests, the state each one
// decides, the key id handed back and the trace line of every decision.
#include "hx_state_tests.h"
#include "vd_win.h"

// State values of the queries.
enum HX_file_state : DWORD {
    HX_state_not_encrypted = 0,
    HX_state_file_encryption = 1,  // encrypted by file encryption, or a protected folder
    HX_state_attachment = 2,
    HX_state_selfextractor = 3,
    HX_state_keystore = 4,
    HX_state_removable_media = 5,
};

// Result of a query about a path that does not exist (the state is then left as it was).
constexpr HRESULT HX_no_such_file = 2;

class HX_state_query {
public:
    explicit HX_state_query(HX_state_tests& tests) : tests_(tests) {}

    // Each answers S_OK for states 1 to 5, S_FALSE for state 0, or HX_no_such_file. `state` and
    // `key_id` may be null; the key id is written only when a usable key decided the state.
    HRESULT file_state(const wchar_t* path, DWORD* state, GUID* key_id);
    HRESULT handle_state(HANDLE file, DWORD* state, GUID* key_id);
    HRESULT path_state(const wchar_t* path, DWORD* state, GUID* key_id);
    HRESULT rm_container_state(const wchar_t* path, DWORD* state);

    // Status of a removable device's container: 0 none, 1 to be encrypted, 2 container image present,
    // 3 container without its image. E_INVALIDARG (status untouched) for a null root or device id.
    HRESULT removable_container_status(const wchar_t* root, const wchar_t* device_id, DWORD* status);

    // A marker file (named exactly ".hxkey") that names a key or turns encryption off: S_OK; other
    // names S_FALSE without opening the file.
    HRESULT key_marker(const wchar_t* path);

    HRESULT handle_encrypted(HANDLE file) { return tests_.is_file_encrypted(file) ? S_OK : S_FALSE; }
    HRESULT encrypted_by_driver(const wchar_t* path) { return tests_.is_file_encrypted(path) ? S_OK : S_FALSE; }

private:
    // The steps after the existence test, for a path or an open file.
    template <typename Target>
    HRESULT classify(const wchar_t* name, Target target, DWORD* state, GUID* key_id);
    template <typename Target>
    bool driver_encrypted(Target target, GUID* key_id);

    HX_state_tests& tests_;
};
