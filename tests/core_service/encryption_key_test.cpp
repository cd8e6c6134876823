// Keys read from and written to the core service's key elements.
#include "hx_encryption_keys.h"
#include "test_support.h"
#include "xml_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Checks how keys and key lists are read from XML and written back. The two read helpers parse a
// text, pass its top element to get_instance and own what comes back, where null means that the
// element was refused. The parsed document lives only until the helper returns, so the objects
// must keep nothing that points into it. The written helper covers the opposite direction by
// saving the output of to_xml under an empty parent element.
std::unique_ptr<HX_encryption_keys> read_keys(const wchar_t* text) {
    xml_text xml(text);
    return std::unique_ptr<HX_encryption_keys>(HX_encryption_keys::get_instance(xml.top()));
}

// Gives null for a refused key, so callers assert on the pointer before they use it.
std::unique_ptr<HX_encryption_key> read_key(const wchar_t* text) {
    xml_text xml(text);
    return std::unique_ptr<HX_encryption_key>(HX_encryption_key::get_instance(xml.top()));
}

// The text of the "keys" element that to_xml writes for a list.
std::wstring written(const HX_encryption_keys& keys, bool include_secret, HRESULT expected = S_OK) {
    // to_xml adds below an existing element, so an empty parent is supplied and the saved text
    // includes it.
    xml_text out(L"<out/>");
    EXPECT_EQ(expected, keys.to_xml(out.top(), include_secret));
    return out.saved();
}

// The first key is complete, yet the result is null and not a list of one: a list is read as a
// whole or not at all.
TEST(encryption_keys, a_key_without_id_voids_the_whole_list) {
    auto keys = read_keys(
        L"<keys><key id='{11111111-1111-1111-1111-111111111111}' algorithm='VD12' strength='256'><name>A</name></key>"
        L"<key algorithm='VD12' strength='256'><name>B</name></key></keys>");
    EXPECT_EQ(nullptr, keys);
}

// Six keys shrink to four. "A again" repeats the id of A with no context, and "A1 again" repeats
// both id and context of A1. A2 stays because its context "One" differs from "one" in case, and B
// has another id.
TEST(encryption_keys, duplicates_are_the_same_id_with_the_same_key_context) {
    auto keys = read_keys(
        L"<keys>"
        L"<key id='{11111111-1111-1111-1111-111111111111}' algorithm='VD12' strength='256'><name>A</name></key>"
        L"<key id='{11111111-1111-1111-1111-111111111111}' algorithm='VD12' strength='256'><name>A again</name></key>"
        L"<key id='{11111111-1111-1111-1111-111111111111}' algorithm='VD12' strength='256'><name>A1</name><key_context>one</key_context></key>"
        L"<key id='{11111111-1111-1111-1111-111111111111}' algorithm='VD12' strength='256'><name>A2</name><key_context>One</key_context></key>"
        L"<key id='{11111111-1111-1111-1111-111111111111}' algorithm='VD12' strength='256'><name>A1 again</name><key_context>one</key_context></key>"
        L"<key id='{22222222-2222-2222-2222-222222222222}' algorithm='VD12' strength='256'><name>B</name></key>"
        L"</keys>");
    ASSERT_NE(nullptr, keys);
    ASSERT_EQ(4u, keys->size());
    const wchar_t* names[] = {L"A", L"A1", L"A2", L"B"};  // first of each kept, in reading order
    for (size_t i = 0; i < 4; ++i) {
        VD_string name;
        ASSERT_EQ(1, (*keys)[i].get_name(name));
        EXPECT_TRUE(name == names[i]) << i;
    }
}

// A long list keeps the same rule: the first of each id and key context, in reading order, with the
// duplicates far from their first (every hundredth key comes again at the end, once with a context).
TEST(encryption_keys, duplicates_far_apart_in_a_long_list) {
    constexpr unsigned count = 5000;
    std::wstring text = L"<keys>";
    wchar_t element[200];
    auto add = [&](unsigned n, const wchar_t* name, const wchar_t* context) {
        swprintf(element, 200, L"<key id='{%08X-0000-4000-8000-000000000000}' algorithm='VD12' strength='256'><name>%ls%u</name>%ls</key>",
                 n, name, n, context);
        text += element;
    };
    for (unsigned n = 0; n < count; ++n) add(n, L"K", L"");
    for (unsigned n = 0; n < count; n += 100) add(n, L"again", L"");
    for (unsigned n = 0; n < count; n += 100) add(n, L"context", L"<key_context>c</key_context>");
    auto keys = read_keys((text + L"</keys>").c_str());
    ASSERT_NE(nullptr, keys);
    ASSERT_EQ(count + count / 100, keys->size());
    for (unsigned i = 0; i < keys->size(); ++i) {
        VD_string name;
        ASSERT_EQ(1, (*keys)[i].get_name(name));
        const std::wstring expected = i < count ? L"K" + std::to_wstring(i) : L"context" + std::to_wstring((i - count) * 100);
        ASSERT_TRUE(name == expected.c_str()) << i;
    }
}

// Null in gives an empty list, not a null result, which is kept for lists that could not be read.
TEST(encryption_keys, a_null_node_reads_as_an_empty_list) {
    std::unique_ptr<HX_encryption_keys> keys(HX_encryption_keys::get_instance(nullptr));
    ASSERT_NE(nullptr, keys);
    EXPECT_TRUE(keys->empty());
}

TEST(encryption_key, mandatory_parts_and_their_failures) {
    // Every entry spoils exactly one mandatory part and keeps the others good, so a failure points
    // to the part that was not checked.
    const wchar_t* broken[] = {
        L"<key algorithm='VD12' strength='256'><name>x</name></key>",                                      // no id
        L"<key id='{11111111-1111-1111-1111-111111111111}' algorithm='VD12'><name>x</name></key>",         // no strength
        L"<key id='{11111111-1111-1111-1111-111111111111}' algorithm='VD12' strength='lots'><name>x</name></key>",
        L"<key id='{11111111-1111-1111-1111-111111111111}' strength='256'><name>x</name></key>",           // no algorithm
        L"<key id='{11111111-1111-1111-1111-111111111111}' algorithm='VD12' strength='256'></key>",        // no name
    };
    for (const wchar_t* text : broken) EXPECT_EQ(nullptr, read_key(text)) << testing_support::narrow(text);
    // A single key differs from a list here: a null node gives no key at all.
    EXPECT_EQ(nullptr, HX_encryption_key::get_instance(nullptr));

    auto key = read_key(L"<key id='not a guid' algorithm='VD12' strength='128'><name>x</name></key>");
    ASSERT_NE(nullptr, key) << "a malformed id reads as the null GUID";
    // Starts with a nonzero first field, so the zero GUID seen afterwards must have been written
    // by the getter.
    GUID id{{1}};
    EXPECT_EQ(1, key->get_key_guid(&id));
    EXPECT_TRUE(IsEqualGUID(GUID{}, id));
    DWORD strength = 0;
    EXPECT_EQ(1, key->get_strength(&strength));
    EXPECT_EQ(128u, strength);
}

TEST(encryption_key, inactivity_timeout_words_and_numbers) {
    // Each row gives the element's text, whether a timeout is then set, its value, and the text
    // written back. Words are read in any case but written in lower case, so INFINITE returns as
    // infinite. A word that is unknown, such as soon, leaves the timeout unset and no element is
    // written.
    const struct {
        const wchar_t* text;
        bool set;
        DWORD value;
        const wchar_t* written;  // null: no element
    } cases[] = {
        {L"default", true, HX_encryption_key::timeout_default, L"default"},
        {L"INFINITE", true, HX_encryption_key::timeout_infinite, L"infinite"},
        {L"300", true, 300, L"300"},
        {L"soon", false, 0, nullptr},
    };
    for (const auto& c : cases) {
        const std::wstring text = std::wstring(L"<key id='{11111111-1111-1111-1111-111111111111}' algorithm='VD12' "
                                               L"strength='256'><name>x</name><inactivity_timeout>") +
                                  c.text + L"</inactivity_timeout></key>";
        auto key = read_key(text.c_str());
        ASSERT_NE(nullptr, key) << "a bad timeout is skipped, not fatal";
        DWORD value = 0;
        EXPECT_EQ(c.set ? 1 : 0, key->get_inactivity_timeout(&value));
        if (c.set) {
            EXPECT_EQ(c.value, value);
        }
        HX_encryption_keys list;
        // The list stores a copy of the key, and writing the list shows what that key puts out.
        list.push_back(*key);
        const std::wstring out = written(list, false);
        if (c.written)
            EXPECT_NE(std::wstring::npos, out.find(std::wstring(L"<inactivity_timeout>") + c.written + L"</inactivity_timeout>"));
        else
            EXPECT_EQ(std::wstring::npos, out.find(L"inactivity_timeout"));
    }
}

// The two digits are hexadecimal, so VD0A gives 10 and VD12 gives 18. One digit too many, no
// digits, another prefix and letters outside A to F all give no id.
TEST(encryption_key, algorithm_id_only_from_vd_and_two_hex_digits) {
    const struct {
        const wchar_t* algorithm;
        int found;
        unsigned char id;
    } cases[] = {{L"VD0A", 1, 10}, {L"VD12", 1, 0x12}, {L"VD0A0", 0, 0}, {L"VD", 0, 0}, {L"XD0A", 0, 0}, {L"VDZZ", 0, 0}};
    for (const auto& c : cases) {
        HX_encryption_key key;
        key.set_algorithm(c.algorithm, 256);
        unsigned char id = 0;
        EXPECT_EQ(c.found, key.get_algorithm_id(&id)) << testing_support::narrow(c.algorithm);
        EXPECT_EQ(c.id, id);
    }
}

TEST(encryption_key, writes_every_part_in_order_and_the_secret_only_when_asked) {
    auto keys = read_keys(
        L"<keys><key id='{6B1A3C55-0D4E-4F21-9A77-1C2B3D4E5F60}' algorithm='VD12' strength='256'>"
        L"<name>Finance &amp; Co</name><algorithm_description>AES</algorithm_description>"
        L"<inactivity_timeout>infinite</inactivity_timeout><creation_time>2024-03-01</creation_time>"
        L"<secret>AAECAw==</secret><provider_id>p</provider_id><key_context>c</key_context>"
        L"<user_personal_key/></key></keys>");
    ASSERT_NE(nullptr, keys);
    ASSERT_EQ(1u, keys->size());
    const unsigned char* secret = nullptr;
    DWORD length = 0;
    // The getter hands out a pointer and a length without copying. The pointer is not freed here
    // because the bytes belong to the key.
    ASSERT_EQ(1, (*keys)[0].get_secret(&secret, &length));
    ASSERT_EQ(4u, length);
    EXPECT_EQ(3, secret[3]);
    // The element is empty in the input; its presence alone sets the flag.
    EXPECT_TRUE((*keys)[0].get_user_personal_key());

    const std::wstring without = written(*keys, false);
    // Searching for the bare word covers the opening and the closing tag at once.
    EXPECT_EQ(std::wstring::npos, without.find(L"secret"));
    const std::wstring with = written(*keys, true);
    const wchar_t* order[] = {L"<keys>", L"<key id=\"{6B1A3C55-0D4E-4F21-9A77-1C2B3D4E5F60}\" algorithm=\"VD12\" strength=\"256\">",
                              L"<name>Finance &amp; Co</name>", L"<algorithm_description>AES</algorithm_description>",
                              L"<inactivity_timeout>infinite</inactivity_timeout>", L"<creation_time>2024-03-01</creation_time>",
                              L"<secret>AAECAw==</secret>", L"<provider_id>p</provider_id>", L"<key_context>c</key_context>",
                              L"<user_personal_key>"};
    // Each search starts where the previous part was found, so a part that comes too early in the
    // output is not found and the order is proved along with the content.
    size_t at = 0;
    for (const wchar_t* part : order) {
        const size_t found = with.find(part, at);
        ASSERT_NE(std::wstring::npos, found) << testing_support::narrow(part);
        at = found;
    }

    // The copy must be made before the secret is cleared, because it has to show that clearing one
    // key leaves the other's bytes in place.
    HX_encryption_key copy((*keys)[0]);
    (*keys)[0].clear_secret();
    EXPECT_EQ(0, (*keys)[0].get_secret(nullptr, nullptr));
    EXPECT_EQ(1, copy.get_secret(&secret, &length)) << "copies own their secret";
    // Asking for secrets adds nothing once the key has none: the element is left out, not written
    // empty.
    EXPECT_EQ(std::wstring::npos, written(*keys, true).find(L"secret"));
}

// Such a key has no usable GUID, so to_xml has no id to write and fails with E_UNEXPECTED. It can
// be held in memory but does not survive a round trip.
TEST(encryption_key, the_special_id_reads_but_cannot_be_written_back) {
    auto keys = read_keys(
        L"<keys><key id='{9670BF2B-DAB0-4198-0000-000000000000}' algorithm='VD12' strength='256'><name>S</name></key></keys>");
    ASSERT_NE(nullptr, keys);
    ASSERT_EQ(1u, keys->size());
    const HX_key_id* id = nullptr;
    ASSERT_EQ(1, (*keys)[0].get_key_id(&id));
    EXPECT_TRUE(id->is_special());
    // The id is set, yet the GUID getter answers 0, so callers have to test is_special to tell
    // this key from one without an id.
    EXPECT_EQ(0, (*keys)[0].get_key_guid(nullptr));
    const std::wstring out = written(*keys, false, E_UNEXPECTED);
    // The space after the tag name matters: it matches a key element but not the enclosing keys
    // element, which may remain.
    EXPECT_EQ(std::wstring::npos, out.find(L"<key ")) << "nothing half-written is left";

    HX_encryption_key incomplete;
    incomplete.set_name(L"no algorithm, no id");
    xml_text parent(L"<out/>");
    EXPECT_HR(E_UNEXPECTED, incomplete.to_xml(parent.top(), false));
    // This key is incomplete as well, but a null parent is reported first and with its own code.
    EXPECT_HR(E_INVALIDARG, incomplete.to_xml(nullptr, false));

    // The special id carries no texts, so special keys never differ by their key context.
    auto specials = read_keys(
        L"<keys><key id='{9670BF2B-DAB0-4198-0000-000000000000}' algorithm='VD12' strength='256'><name>S1</name>"
        L"<provider_id>p</provider_id><key_context>one</key_context></key>"
        L"<key id='{9670BF2B-DAB0-4198-0000-000000000000}' algorithm='VD12' strength='256'><name>S2</name>"
        L"<key_context>two</key_context></key></keys>");
    ASSERT_NE(nullptr, specials);
    // Both keys have the special id, and the contexts "one" and "two" do not count for it, so the
    // second is dropped as a duplicate.
    ASSERT_EQ(1u, specials->size());
    ASSERT_EQ(1, (*specials)[0].get_key_id(&id));
    VD_string text;
    EXPECT_EQ(0, id->get_key_context(text));
    EXPECT_EQ(0, id->get_provider_id(text));
}

TEST(encryption_key, differs_and_orders_by_name) {
    HX_key_id a, b;
    a.set_guid({0x11111111, 0, 0, {0}});
    b.set_guid({0x22222222, 0, 0, {0}});
    // None of these keys has a name yet, so the checks on differs depend only on ids and key
    // contexts.
    HX_encryption_key no_id_1, no_id_2, with_a, with_a_too, with_b;
    with_a.set_key_id(a);
    with_a_too.set_key_id(a);
    with_b.set_key_id(b);
    // Two keys without an id count as the same, while a key without an id differs from one that
    // has it.
    EXPECT_FALSE(no_id_1.differs(no_id_2));
    EXPECT_TRUE(no_id_1.differs(with_a));
    EXPECT_FALSE(with_a.differs(with_a_too));
    EXPECT_TRUE(with_a.differs(with_b));
    // The two keys were equal just above; the key context alone now sets them apart although their
    // GUIDs still match.
    with_a_too.set_key_context(L"ctx");
    EXPECT_TRUE(with_a.differs(with_a_too));

    with_a.set_name(L"a");
    with_b.set_name(L"b");
    EXPECT_TRUE(no_id_1.less_than(with_a)) << "no name first";
    EXPECT_FALSE(with_a.less_than(no_id_1));
    EXPECT_TRUE(with_a.less_than(with_b));
    EXPECT_FALSE(with_b.less_than(with_a));
    // Neither of two unnamed keys comes before the other. Sorting needs this, since an ordering
    // must never place equal items before each other.
    EXPECT_FALSE(no_id_1.less_than(no_id_2));
}

}  // namespace
