// Key identifiers: the marker GUIDs, copies of records, clones.
#include "hx_key_id.h"

#include <gtest/gtest.h>

namespace {

// Exercises the key identifier as a value: set_guid decides from reserved GUIDs whether an id is
// ordinary, special or unchanged, and the getters return 1 or 0 for present or absent. The other
// tests check that copies, clones and records filled field by field follow the same rules and own
// their texts. This GUID is none of the markers, so it serves as the plain case.
const GUID ordinary = {0x6B1A3C55, 0x0D4E, 0x4F21, {0x9A, 0x77, 0x1C, 0x2B, 0x3D, 0x4E, 0x5F, 0x60}};

TEST(key_id, set_guid_follows_the_markers) {
    HX_key_id id;
    GUID out{};
    EXPECT_FALSE(id.is_set());
    EXPECT_EQ(0, id.get_guid(&out));

    id.set_guid(HX_key_id::ignored_marker);
    EXPECT_FALSE(id.is_set()) << "the ignored marker changes nothing";

    id.set_guid(ordinary);
    EXPECT_EQ(1, id.get_guid(&out));
    EXPECT_TRUE(IsEqualGUID(ordinary, out));
    EXPECT_FALSE(id.is_special());

    id.set_guid(HX_key_id::ignored_marker);
    EXPECT_EQ(1, id.get_guid(&out));
    EXPECT_TRUE(IsEqualGUID(ordinary, out)) << "still the earlier GUID";

    // The special marker replaces the earlier GUID: the id is now flagged, the getter answers 0
    // and the stored bytes are zeroed.
    id.set_guid(HX_key_id::special_marker);
    EXPECT_TRUE(id.is_special());
    EXPECT_EQ(0, id.get_guid(&out));
    EXPECT_TRUE(IsEqualGUID(GUID{}, *id.get_guid_pointer())) << "special ids keep a zero GUID";

    HX_key_id none_before;
    none_before.set_guid(HX_key_id::no_previous_key);
    EXPECT_EQ(1, none_before.get_guid(nullptr)) << "an ordinary GUID for the key id itself";
}

TEST(key_id, copies_duplicate_texts_and_clones_of_special_ids_drop_them) {
    HX_key_id id;
    id.set_guid(ordinary);
    id.set_provider_id(L"provider");
    id.set_key_context(L"context");

    HX_key_id copy(id);
    // Null removes the text from the original; the copy made before must still hold it.
    id.set_provider_id(nullptr);
    VD_string text;
    EXPECT_EQ(0, id.get_provider_id(text));
    ASSERT_EQ(1, copy.get_provider_id(text));
    EXPECT_TRUE(text == L"provider");
    ASSERT_EQ(1, copy.get_key_context(text));
    EXPECT_TRUE(text == L"context");
    // The original has lost its provider id and is still equal, so that text plays no part in the
    // comparison.
    EXPECT_TRUE(copy == id);

    HX_key_id* clone = nullptr;
    ASSERT_EQ(1, copy.clone(&clone));
    EXPECT_TRUE(*clone == copy);
    EXPECT_EQ(1, clone->get_key_context(text));
    // A clone is a new object that the caller must delete.
    delete clone;

    HX_key_id special;
    special.set_guid(HX_key_id::special_marker);
    special.set_key_context(L"context");
    // Cloning keeps the special flag but drops the key context, even though one was set on the
    // source.
    ASSERT_EQ(1, special.clone(&clone));
    EXPECT_TRUE(clone->is_special());
    EXPECT_EQ(0, clone->get_key_context(text));
    delete clone;

    copy.clear();
    EXPECT_FALSE(copy.is_set());
    EXPECT_EQ(0, copy.get_key_context(text));
}

// A record whose GUID bytes hold a marker keeps its flags but not the marker.
TEST(key_id, copying_a_record_leaves_marker_guids_zero) {
    // Writing through the GUID pointer bypasses set_guid, which would have ignored this marker.
    // That is how a record can come to hold one.
    HX_key_id record;
    *record.get_guid_pointer() = HX_key_id::ignored_marker;
    record.set_special();
    HX_key_id copy;
    copy = record;
    EXPECT_TRUE(copy.is_special());
    EXPECT_TRUE(IsEqualGUID(GUID{}, *copy.get_guid_pointer()));

    // Fields of a record another module allocated.
    wchar_t provider[] = L"p";
    HX_key_id from_fields;
    from_fields.assign_record(1, 0, ordinary, provider, nullptr);
    // Changes the source buffer after the call; an id that had kept the pointer would now read
    // "q".
    provider[0] = L'q';
    VD_string text;
    ASSERT_EQ(1, from_fields.get_provider_id(text));
    EXPECT_TRUE(text == L"p") << "the text is duplicated";
    EXPECT_EQ(1, from_fields.get_guid(nullptr));
    // Filling the same object again replaces everything: the special flag is set, the marker is
    // stored as zero, and the null provider removes the earlier "p".
    from_fields.assign_record(1, 1, HX_key_id::special_marker, nullptr, nullptr);
    EXPECT_TRUE(from_fields.is_special());
    EXPECT_TRUE(IsEqualGUID(GUID{}, *from_fields.get_guid_pointer()));
    EXPECT_EQ(0, from_fields.get_provider_id(text));
}

}  // namespace
