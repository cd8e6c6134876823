// HX_attachment_factory: the document it writes, for one and two keys, plain and encrypted sources,
// with and without tags, an empty source, and its failures.
#include "attachment_fixture.h"
#include "hx_attachment_factory.h"
#include "hx_attachment_format.h"

#include <zlib.h>

#include <cwchar>

using namespace attachment_testing;
using testing_support::narrow;
using testing_support::scratch_dir;
using testing_support::process_trace;

namespace {

// The ids keep the order of guids, which write_and_check relies on when it compares the i-th Key
// element with keys[i].
std::vector<HX_key_id> key_ids(const std::vector<GUID>& guids) {
    std::vector<HX_key_id> ids(guids.size());
    for (size_t i = 0; i < guids.size(); ++i) ids[i].set_guid(guids[i]);
    return ids;
}

// The length that zlib's compress gives for source at its default level. d goes in as the room in
// out and comes back as the bytes used, so the return value is the compressed size, not the buffer
// size. The length check in write_and_check holds only while the writer compresses to the same
// length.
size_t zlib_length(const std::string& source) {
    uLongf d = static_cast<uLongf>(hx_attachment_format::zlib_room(static_cast<std::uint32_t>(source.size())));
    std::vector<unsigned char> out(d);
    EXPECT_EQ(compress(out.data(), &d, reinterpret_cast<const Bytef*>(source.data()), static_cast<uLong>(source.size())), Z_OK);
    return d;
}

// Joins the attributes in document order as name=value; pairs, so one string comparison checks
// names, values, order and that nothing extra is there. The loop ends at the first index for which
// get_attribute returns null.
std::wstring attributes(VD_xml_node* node) {
    std::wstring all;
    for (int i = 0; VD_xml_attrib* a = node->get_attribute(i, nullptr); ++i)
        all += std::wstring(a->get_name()) + L"=" + a->get_value() + L";";
    return all;
}

// The same for child elements, names only: a node with two Key children gives Key;Key; and one
// without children gives an empty string.
std::wstring children(VD_xml_node* node) {
    std::wstring all;
    for (int i = 0; VD_xml_node* c = node->get_child(i, nullptr); ++i) all += std::wstring(c->get_name()) + L";";
    return all;
}

// Writes an attachment of `source` with `keys` and checks everything that does not depend on them.
hx_attachment_xml::doc_ptr write_and_check(const std::wstring& source, const std::wstring& output,
                                           const std::vector<GUID>& keys, const std::string& content) {
    HX_attachment_factory factory;
    EXPECT_TRUE(factory.is_usable());
    EXPECT_TRUE(factory.add_protection_keys(key_ids(keys)));
    EXPECT_TRUE(factory.set_file(VD_path(source.c_str())));
    EXPECT_TRUE(factory.serialize(VD_path(output.c_str())));
    auto doc = load_document(output);

    // The file is exactly what the XML writer makes of its own tree.
    wchar_t* again = doc->save_string();
    // The file holds two-byte characters, hence the division by two below. The comparison covers
    // the whole file, byte order mark included, so save_string has to return the mark as well.
    const std::string bytes = testing_support::read_file(output);
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2), std::wstring(again));
    doc->free_string(again);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");

    VD_xml_node* attachment = at(doc.get(), L"Attachment");
    // A null second child means that Attachment is the only node under the root.
    EXPECT_TRUE(attachment && doc->get_root()->get_child(1, nullptr) == nullptr);
    EXPECT_EQ(attributes(attachment), L"version=1.0;");
    VD_xml_node* header = at(doc.get(), L"Attachment/Header");
    EXPECT_EQ(children(header), L"Keys;Original;");
    // Header;Body; is 12 characters long, so only the first two children are compared here;
    // serialize_again_and_failures compares the whole list.
    EXPECT_EQ(children(attachment).substr(0, 12), L"Header;Body;");

    VD_xml_node* keys_node = at(doc.get(), L"Attachment/Header/Keys");
    std::wstring session_id;
    for (size_t i = 0; i < keys.size(); ++i) {
        VD_xml_node* key = keys_node->get_child(static_cast<int>(i), nullptr);
        EXPECT_EQ(children(key), L"KeyInfo;KeyData;");
        VD_xml_node* info = key->get_child(0, L"KeyInfo");
        VD_xml_node* data = key->get_child(0, L"KeyData");
        // The id is taken from the first key and then expected of each further one: there is one
        // session key, stored once per protection key, so all Key elements must carry the same
        // keyid.
        if (i == 0) session_id = info->get_attribute_value(L"keyid");
        EXPECT_FALSE(VD_guid(session_id.c_str()).is_null());
        EXPECT_EQ(session_id, std::wstring(VD_guid(session_id.c_str()).get_string()));  // registry form
        EXPECT_EQ(attributes(info), L"keyid=" + session_id + L";algorithm=VD12;strength=256;");
        EXPECT_EQ(children(info), L"Name;");
        EXPECT_STREQ(info->get_child(0, L"Name")->get_value(), L"Session");
        EXPECT_EQ(attributes(data), L"keyid=" + session_id + L";public=false;dataformat=base64;");
        EXPECT_EQ(children(data), L"Encryption;Secret;");
        // Encryption names the protection key that wraps this copy, while the keyid attributes
        // name the session key.
        EXPECT_EQ(std::wstring(data->get_child(0, L"Encryption")->get_value()), text(keys[i]));
        const std::wstring secret = data->get_child(0, L"Secret")->get_value();
        // 84 base64 characters without padding carry 84 / 4 * 3 = 63 bytes: 32 bytes that vary
        // with the key, then 31 that must be zero.
        EXPECT_EQ(secret.size(), 84u);
        EXPECT_EQ(secret.find(L'='), std::wstring::npos);
        const auto block = decode(secret.c_str());
        EXPECT_EQ(block.size(), 63u);
        EXPECT_EQ(std::vector<unsigned char>(block.begin() + 32, block.end()), std::vector<unsigned char>(31, 0));
    }
    // One index past the last key must be empty, so a surplus Key element fails. With no keys the
    // loop does not run, and this line alone checks that the list is empty.
    EXPECT_EQ(keys_node->get_child(static_cast<int>(keys.size()), nullptr), nullptr);

    VD_xml_node* original = at(doc.get(), L"Attachment/Header/Original");
    // Only the part after the last backslash is expected in the document; the source folder must
    // not appear in filename.
    const std::wstring name = source.substr(source.rfind(L'\\') + 1);
    // The attribute at index 0 is keyid. It depends on how the source is stored on disk, so the
    // calling tests check its value.
    EXPECT_EQ(std::wstring(original->get_attribute(1, nullptr)->get_name()), L"filename");
    EXPECT_EQ(std::wstring(original->get_attribute_value(L"filename")), name);
    EXPECT_STREQ(original->get_attribute_value(L"fipsmode"), L"false");

    VD_xml_node* body = at(doc.get(), L"Attachment/Body");
    // size is the length of the content before compression, although the Secret below holds the
    // compressed form.
    EXPECT_EQ(attributes(body), L"size=" + std::to_wstring(content.size()) + L";compression=zlib;dataformat=base64;");
    const auto sealed = decode(body->get_child(0, L"Secret")->get_value());
    // The decoded body is 31 bytes longer than the compressed content. An empty source counts as
    // 12 bytes instead of going through zlib_length, which makes 12 + 31 = 43.
    EXPECT_EQ(sealed.size(), (content.empty() ? 12 : zlib_length(content)) + 31);
    return doc;
}

class attachment_writer : public ::testing::Test {
protected:
    // Members are built before SetUp runs, so clearing here also drops what com_ and store_ may
    // have traced, and the tests see only lines from their own calls.
    void SetUp() override { process_trace().clear(); }
    testing_support::com_scope com_;
    core_store store_;
};

}  // namespace

TEST_F(attachment_writer, one_key_plain_source) {
    scratch_dir dir;
    const std::string content = "plain text, not encrypted on disk\r\n";
    testing_support::write_file(dir / L"notes.txt", content);
    auto doc = write_and_check(dir / L"notes.txt", dir / L"notes.vda", {k1}, content);
    // A source that is not encrypted has no key of its own, so a fixed GUID stands in keyid.
    EXPECT_EQ(std::wstring(at(doc.get(), L"Attachment/Header/Original")->get_attribute_value(L"keyid")),
              L"{9670BF2B-DAB0-4198-0100-000000000000}");
    // Without tags on the source the ExtendedAttributes element is left out, not written empty.
    EXPECT_EQ(children(at(doc.get(), L"Attachment/Body")), L"Secret;");
    EXPECT_EQ(attributes(at(doc.get(), L"Attachment/Header/Original")),
              L"keyid={9670BF2B-DAB0-4198-0100-000000000000};filename=notes.txt;fipsmode=false;");
}

TEST_F(attachment_writer, two_keys_encrypted_source_with_tags) {
    const std::wstring volume = testing_support::volume_drive();
    // A missing volume is a failure here, not a skip.
    ASSERT_FALSE(volume.empty()) << "the protected volume is not mounted";
    scratch_dir dir(volume);
    std::string content;
    // The rows add up to 34890 bytes: 4000 times 5 fixed characters, plus 14890 digits. That is
    // the value expected in the size attribute.
    for (int i = 0; i < 4000; ++i) content += "row " + std::to_string(i) + ";";
    // The source is under k3 while the attachment is for k1 and k2. write_and_check gets the clear
    // text, so its size and length checks pass only if the factory read the file decrypted.
    write_encrypted(dir / L"sheet.csv", k3, content);
    const std::string tags = tag_block({"class=confidential", "owner=finance"});
    set_tags(dir / L"sheet.csv", tags);

    auto doc = write_and_check(dir / L"sheet.csv", dir / L"sheet.vda", {k1, k2}, content);
    EXPECT_EQ(std::wstring(at(doc.get(), L"Attachment/Header/Original")->get_attribute_value(L"keyid")), text(k3));
    VD_xml_node* keys = at(doc.get(), L"Attachment/Header/Keys");
    // Both elements hold the same session key, so the secrets differ only because each is wrapped
    // with another protection key.
    EXPECT_STRNE(keys->get_child(0, nullptr)->select_path(L"KeyData/Secret")->get_value(),
                 keys->get_child(1, nullptr)->select_path(L"KeyData/Secret")->get_value());
    EXPECT_EQ(children(at(doc.get(), L"Attachment/Body")), L"Secret;ExtendedAttributes;");
    const auto written_tags = decode(at(doc.get(), L"Attachment/Body/ExtendedAttributes")->get_value());
    EXPECT_EQ(std::string(written_tags.begin(), written_tags.end()), tags);
    // The tags travel twice: inside the document, and as tags on the attachment file itself.
    EXPECT_EQ(get_tags(dir / L"sheet.vda"), tags);
    EXPECT_TRUE(process_trace().contains(L"Successfully wrote " + std::to_wstring(tags.size()) + L" bytes of WQTA tags to file: "));
}

TEST_F(attachment_writer, empty_source_and_empty_key_list) {
    scratch_dir dir;
    testing_support::write_file(dir / L"empty.bin", std::string());
    // An empty key list is accepted: add_protection_keys and serialize are both expected to
    // succeed in write_and_check.
    auto doc = write_and_check(dir / L"empty.bin", dir / L"empty.vda", {}, "");
    EXPECT_EQ(children(at(doc.get(), L"Attachment/Header/Keys")), L"");
    EXPECT_STREQ(at(doc.get(), L"Attachment/Body")->get_attribute_value(L"size"), L"0");
    // All 43 bytes are zero, the 12 that stand for the empty content as well as the 31 that
    // follow.
    EXPECT_EQ(decode(at(doc.get(), L"Attachment/Body/Secret")->get_value()), std::vector<unsigned char>(43, 0));
}

TEST_F(attachment_writer, serialize_again_and_failures) {
    scratch_dir dir;
    testing_support::write_file(dir / L"a.txt", std::string("again and again"));
    HX_attachment_factory factory;
    ASSERT_TRUE(factory.add_protection_keys(key_ids({k1})));
    ASSERT_TRUE(factory.add_protection_keys(key_ids({k2})));  // replaces the keys
    ASSERT_TRUE(factory.set_file(VD_path((dir / L"a.txt").c_str())));
    ASSERT_TRUE(factory.serialize(VD_path((dir / L"a.vda").c_str())));
    VD_path again;
    // The factory can write again without a new set_file. The second argument receives the path
    // really used, which differs from the one asked for when that name is taken.
    ASSERT_TRUE(factory.serialize(VD_path((dir / L"a.vda").c_str()), &again));
    EXPECT_STREQ(again.get_string(), (dir / L"a (1).vda").c_str()) << "a file there is never written over";
    auto doc = load_document(dir / L"a.vda");
    EXPECT_EQ(children(at(doc.get(), L"Attachment")), L"Header;Body;");
    EXPECT_EQ(children(at(doc.get(), L"Attachment/Header/Keys")), L"Key;");
    // Only k2 is left, as the second call to add_protection_keys put its list in place of the
    // first.
    EXPECT_EQ(std::wstring(at(doc.get(), L"Attachment/Header/Keys/Key/KeyData/Encryption")->get_value()), text(k2));

    process_trace().clear();
    EXPECT_FALSE(factory.set_file(VD_path((dir / L"missing.txt").c_str())));
    EXPECT_TRUE(process_trace().contains(L"File could not be found!"));
    EXPECT_FALSE(factory.set_file(VD_path(dir.path().c_str())));
    EXPECT_TRUE(process_trace().contains(L"Path is not a file!"));
    // The folder check above has just traced the same message. Without this clear, the check for
    // aux.txt would pass on that older line.
    process_trace().clear();
    EXPECT_FALSE(factory.set_file(VD_path((dir / L"aux.txt").c_str())));  // a device in any folder
    EXPECT_TRUE(process_trace().contains(L"Path is not a file!"));

    // A key the encryption service cannot use: nothing to wrap the session key with.
    process_trace().clear();
    // The call returns false, and the trace must name the key that failed.
    EXPECT_FALSE(factory.add_protection_keys(key_ids({k_absent})));
    EXPECT_TRUE(process_trace().contains(L"Unable to encrypt session key with key id: '" + text(k_absent) + L"'"));
    // An output folder that does not exist leaves nothing behind.
    EXPECT_FALSE(factory.serialize(VD_path((dir / L"no\\such.vda").c_str())));
    // This text differs from the messages traced above, so it can only come from the attempt to
    // save.
    EXPECT_TRUE(process_trace().contains(L"Unable to save attachment to file!"));
}

TEST_F(attachment_writer, no_random_numbers_no_session_key) {
    // The failure has to be in the store before the factory is built, because the session key is
    // drawn in the constructor: is_usable is already false before any other call.
    store_.set({k1}, false, "<inject><fail function=\"get_random_number\" class=\"service\" hresult=\"0x8007000E\"/></inject>");
    HX_attachment_factory factory;
    EXPECT_FALSE(factory.is_usable());
    EXPECT_TRUE(process_trace().contains(L"Unable to create session key!"));
    // k1 is in the store, so it is the missing session key, not the protection key, that makes
    // this fail.
    EXPECT_FALSE(factory.add_protection_keys(key_ids({k1})));
    EXPECT_TRUE(process_trace().contains(L"Session key is missing!"));
}
