// Extension exemptions and cloud-sync-folder policies read from the core service's elements.
#include "hx_policy.h"
#include "xml_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Turns XML snippets into policy lists and checks which records survive, which part of each record
// answers, and what the lists do at their edges. A snippet is parsed by the fixture, its first
// element goes to a static reader of HX_policies, and the list that comes back is owned by a
// unique_ptr. The cloud tests go through this helper, whose document is released on return, so
// they read a list that has outlived its XML. A reader with no record to give answers a null
// pointer, not an empty list, hence the null checks before the size checks.
std::unique_ptr<HX_policies> cloud(const wchar_t* text) {
    xml_text xml(text);
    return std::unique_ptr<HX_policies>(HX_policies::get_cloud_sync_folder_policies(xml.top()));
}

TEST(cloud_sync_folder_policy, reads_every_part_and_walks_its_lists) {
    auto list = cloud(
        L"<cloud_sync_folders><cloud_sync_folder><provider>OneDrive</provider><name>C:\\users\\me\\OneDrive</name>"
        L"<protection_level>full</protection_level><key>{6B1A3C55-0D4E-4F21-9A77-1C2B3D4E5F60}</key>"
        L"<provider_id>od</provider_id><key_context>ctx</key_context>"
        L"<exempted_file>desktop.ini</exempted_file><exempted_file>thumbs.db</exempted_file>"
        L"<exempted_folder>.sync</exempted_folder></cloud_sync_folder></cloud_sync_folders>");
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(1u, list->size());
    // The pointer belongs to the list and is not freed here; it is last used before the list is
    // reset below.
    const HX_cloud_sync_folder_policy* p = (*list)[0].get_cloud_sync_folder_policy();
    ASSERT_NE(nullptr, p);
    // A record is of one kind, and the getter of the other kind answers null, which is how a
    // caller tells them apart.
    EXPECT_EQ(nullptr, (*list)[0].get_extension_exemption_policy());
    EXPECT_TRUE(p->get_provider() == L"OneDrive");
    EXPECT_TRUE(p->get_folder() == L"C:\\users\\me\\OneDrive");
    EXPECT_TRUE(p->get_protection_level() == L"full");
    GUID key{};
    // The result is 1 when there is a key, so it is compared with 1 and not tested as an HRESULT,
    // where success would be 0.
    ASSERT_EQ(1, p->get_key_id().get_guid(&key));
    // Data1 is the first group of the GUID text, 6B1A3C55, read as one hexadecimal number.
    EXPECT_EQ(0x6B1A3C55u, key.Data1);
    VD_string text;
    EXPECT_EQ(1, p->get_key_id().get_key_context(text));
    EXPECT_TRUE(text == L"ctx");
    EXPECT_TRUE(p->get_exempted_file(0) == L"desktop.ini");
    EXPECT_TRUE(p->get_exempted_file(1) == L"thumbs.db");
    EXPECT_TRUE(p->get_exempted_file(2) == L"") << "past the end: the empty text";
    // The text past the end is an empty string and not a null one, so callers can compare it
    // without a null check.
    EXPECT_FALSE(p->get_exempted_file(2).is_null());
    EXPECT_TRUE(p->get_exempted_folder(0) == L".sync");
    EXPECT_TRUE(p->get_exempted_folder(7) == L"");

    HX_policies copy(*list);  // deep copies survive the original
    // The original goes first, so a copy that merely shared its records would now read freed
    // memory.
    list.reset();
    EXPECT_TRUE(copy[0].get_cloud_sync_folder_policy()->get_exempted_file(1) == L"thumbs.db");
}

TEST(cloud_sync_folder_policy, key_choice_and_dropped_records) {
    // The three mandatory texts are the same in each case, so the outcome depends on the body
    // alone.
    const wchar_t* head = L"<provider>P</provider><name>F</name><protection_level>L</protection_level>";
    const struct {
        const wchar_t* body;
        // The expected flags show the precedence: a key beside decrypted gives keyed without
        // decrypted, and decrypted beside the default local key gives decrypted without local. The
        // last row sets kept alone; its other flags become false and are not read.
        bool kept, keyed, decrypted, local;
    } cases[] = {
        {L"<key>{11111111-1111-1111-1111-111111111111}</key><decrypted/>", true, true, false, false},
        {L"<decrypted/><default_local_key/>", true, false, true, false},
        {L"<default_local_key/>", true, false, false, true},
        {L"<exempted_file>x</exempted_file>", false},  // neither key, decrypted nor default local key
    };
    for (const auto& c : cases) {
        const std::wstring text = std::wstring(L"<cloud_sync_folders><cloud_sync_folder>") + head + c.body +
                                  L"</cloud_sync_folder></cloud_sync_folders>";
        auto list = cloud(text.c_str());
        // A dropped record has no policy to question, so this case ends before the list is
        // dereferenced.
        if (!c.kept) {
            EXPECT_EQ(nullptr, list) << "the only record was dropped";
            continue;
        }
        ASSERT_NE(nullptr, list);
        const HX_cloud_sync_folder_policy* p = (*list)[0].get_cloud_sync_folder_policy();
        // With a null out pointer get_guid still answers whether a key is present, so no GUID
        // variable is needed.
        EXPECT_EQ(c.keyed, p->get_key_id().get_guid(nullptr) == 1);
        EXPECT_EQ(c.decrypted, p->is_decrypted());
        EXPECT_EQ(c.local, p->uses_default_local_key());
    }
}

TEST(cloud_sync_folder_policy, records_missing_a_mandatory_part_are_left_out) {
    // The first three records lack the provider, the name and the protection level in that order.
    // Each is otherwise complete, decrypted included, so the missing part is the sole reason to
    // drop it, and one bad record does not cost the good one after it.
    auto list = cloud(
        L"<cloud_sync_folders>"
        L"<cloud_sync_folder><name>F</name><protection_level>L</protection_level><decrypted/></cloud_sync_folder>"
        L"<cloud_sync_folder><provider>P</provider><protection_level>L</protection_level><decrypted/></cloud_sync_folder>"
        L"<cloud_sync_folder><provider>P</provider><name>F</name><decrypted/></cloud_sync_folder>"
        L"<cloud_sync_folder><provider>kept</provider><name>F</name><protection_level>L</protection_level><decrypted/></cloud_sync_folder>"
        L"</cloud_sync_folders>");
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(1u, list->size());
    EXPECT_TRUE((*list)[0].get_cloud_sync_folder_policy()->get_provider() == L"kept");
    EXPECT_EQ(nullptr, cloud(L"<cloud_sync_folders><other/></cloud_sync_folders>"));
}

TEST(extension_exemption_policy, one_record_per_extension_text) {
    xml_text xml(L"<extension_exemptions><extension>tmp</extension><extension>LNK</extension></extension_exemptions>");
    std::unique_ptr<HX_policies> list(HX_policies::get_extension_exemption_policies(xml.top()));
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(2u, list->size());
    EXPECT_TRUE((*list)[1].get_extension_exemption_policy()->get_extension() == L"LNK");
    EXPECT_EQ(nullptr, (*list)[1].get_cloud_sync_folder_policy());
    // A missing element is accepted and gives the same null as an element without records.
    EXPECT_EQ(nullptr, HX_policies::get_extension_exemption_policies(nullptr));
}

}  // namespace
