#pragma once
// Shared pieces of the encryption service suites: a core store of the test's own (named to this
// process by QORLEX_CORE_STORE, read by the core service and the driver library alike), the driver
// library for setting files up, and the trace lines of this process.
#include "driver_support.h"
#include "hx_driver_library.h"
#include "hx_key_id.h"
#include "product_state.h"
#include "registry_sandbox.h"
#include "test_support.h"

#include <string>
#include <vector>

namespace encryption_fixture {

// {11111111-2222-3333-4444-555555555555} and {22222222-...}: in the store with secrets.
inline constexpr GUID stored_key = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
inline constexpr GUID other_key = {0x22222222, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
// {99999999-...}: not in the store.
inline constexpr GUID missing_key = {0x99999999, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
// The key of the prefix's CD-ROM drive R: in the store.
inline constexpr GUID cd_key = {0xD1D1D1D1, 0, 0, {0, 0, 0, 0, 0, 0, 0xCD, 0x01}};

inline HX_key_id key_id(const GUID& guid) {
    HX_key_id id;
    id.set_guid(guid);
    return id;
}

// Writes the store (its policy sections, and key elements besides the fixture's, given as text) and
// names it to this process.
class core_store_file {
public:
    explicit core_store_file(const std::string& policies = "", const std::string& extra_keys = "");
    const std::wstring& path() const { return store_.path(); }

private:
    testing_support::core_store_file store_;
};

inline vd::com_ptr<HX_driver_library_i> driver() { return testing_support::driver_library(); }
// A file created through the driver under `key` (GUID_NULL: plain).
void create_file(const std::wstring& path, const std::string& text, const GUID& key);
// The key the driver reports for a file (position 14); GUID_NULL for "not encrypted".
inline GUID driver_file_key(const std::wstring& path) { return testing_support::file_key(path); }
// Makes the protected volume forget a key's material, as another session of the user would find it;
// the next driver object hands the store's material over again. The volume's keys are shared by every
// suite that mounts it, so a test forgets only a key that no other suite uses (not the ones above).
void forget_volume_key(const GUID& key);
// Where a file of the protected volume (a "Q:\\..." path) rests in the volume's backing folder, reached
// past the volume as a program outside the system would reach it.
std::wstring backing_path(const std::wstring& path);

// The trace lines of this process, in a trace file of the test's own.
using testing_support::trace_capture;

}  // namespace encryption_fixture
