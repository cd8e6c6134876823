#pragma once
// The core service suites' store: a core store of the test's own (core_store_file) with the keys,
// policies and sections every test of theirs may rely on.
#include "product_state.h"
#include "hx_scrambler.h"
#include "vd_handle.h"

#include <string>

class core_store_fixture : public ::testing::Test {
protected:
    // Keys, policies and sections every test may rely on; `inject` goes into the store's inject section.
    void write_store(const std::string& inject = "", const std::string& extra = "") {
        const std::string text =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<core_store>\n"
            "<policy_values>"
            "<policy name=\"enable_removable_media_control\" value=\"true\"/>"
            "<policy name=\"shouting\" value=\"TRUE\"/>"
            "<policy name=\"numeric\" value=\"0\"/>"
            "<policy name=\"maybe\" value=\"perhaps\"/>"
            "<policy name=\"removable_media_key\" value=\"default_local_key\"/>"
            "</policy_values>"
            "<policy_document><policies><stick_exemptions><device_id>USBSTOR\\Disk&amp;Ven_T</device_id>"
            "</stick_exemptions></policies></policy_document>"
            "<keys>"
            "<key id=\"{6B1A3C55-0D4E-4F21-9A77-1C2B3D4E5F60}\" algorithm=\"VD12\" strength=\"256\"><name>Finance</name>"
            "<secret>AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=</secret></key>"
            "<key id=\"{9670BF2B-DAB0-4198-0000-000000000000}\" algorithm=\"VD12\" strength=\"256\"><name>Special</name></key>"
            "</keys>"
            "<extension_exemptions><extension>tmp</extension><extension>lnk</extension></extension_exemptions>"
            "<cloud_sync_folders><cloud_sync_folder><provider>OneDrive</provider><name>C:\\sync</name>"
            "<protection_level>full</protection_level><decrypted/></cloud_sync_folder></cloud_sync_folders>" +
            extra + "<inject>" + inject + "</inject>\n</core_store>\n";
        store_.write(text);
    }
    std::wstring store_path() const { return store_.path(); }

    void SetUp() override { write_store(); }

    testing_support::core_store_file store_;
};

namespace testing_support {

// A request in its transport form, as a client hands it to the core service.
inline vd::unique_bstr scrambled(const wchar_t* text) {
    wchar_t* wire = nullptr;
    EXPECT_HR(S_OK, HX_scrambler::scramble(text, &wire));
    vd::unique_bstr out(SysAllocString(wire));
    HX_scrambler::free_text(wire);
    return out;
}

}  // namespace testing_support
