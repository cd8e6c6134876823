// HX_attachment_reader on attachments the factory wrote and on copies changed one way each: what it
// extracts, and each failure with its message, leaving the output folder as it was.
#include "attachment_fixture.h"
#include "crypto_lib.h"
#include "hx_attachment_factory.h"
#include "hx_attachment_format.h"
#include "hx_attachment_reader.h"
#include "hx_encryption.h"

#include <zlib.h>

#include <functional>

using namespace attachment_testing;
using testing_support::narrow;
using testing_support::scratch_dir;
using testing_support::process_trace;

namespace {

// Keys are added before the file is set and serialized, and each key becomes one Key element in
// the given order. ASSERT_TRUE leaves only this helper, so after a failed step the calling test
// carries on and fails at its own checks.
void make_attachment(const std::wstring& source, const std::wstring& output, const std::vector<GUID>& keys) {
    HX_attachment_factory factory;
    std::vector<HX_key_id> ids(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) ids[i].set_guid(keys[i]);
    ASSERT_TRUE(factory.add_protection_keys(ids));
    ASSERT_TRUE(factory.set_file(VD_path(source.c_str())));
    ASSERT_TRUE(factory.serialize(VD_path(output.c_str())));
}

// The extracted file's path, or empty; `folder` is where it goes.
std::wstring extract(const std::wstring& attachment, const std::wstring& folder) {
    // A fresh reader serves each call, so nothing carries over between extractions. The path is
    // copied into a string because the returned pointer is not used beyond the reader's life; a
    // null result, meaning failure, becomes the empty string.
    HX_attachment_reader reader;
    reader.set_file(VD_path(attachment.c_str()));
    const VD_path* written = reader.deserialize(folder.c_str());
    return written ? std::wstring(written->get_string()) : std::wstring();
}

// Every test starts with report.txt, its attachment report.vda protected by k2 alone, and an empty
// folder "out". The members are destroyed in reverse order, so COM, set up first, is the last to
// go.
class attachment_reader : public ::testing::Test {
protected:
    void SetUp() override {
        process_trace().clear();
        content_ = "The quarterly figures, line after line.\r\n";
        // The numbers run from 0 to 299 * 37 = 11063, which makes content_ 3938 bytes long with
        // its first line. The size rows further down are derived from this length.
        for (int i = 0; i < 300; ++i) content_ += "figure " + std::to_string(i * 37) + "\r\n";
        testing_support::write_file(dir_ / L"report.txt", content_);
        make_attachment(dir_ / L"report.txt", dir_ / L"report.vda", {k2});
        CreateDirectoryW((dir_ / L"out").c_str(), nullptr);
    }
    std::wstring out() const { return dir_ / L"out"; }

    testing_support::com_scope com_;
    core_store store_;
    scratch_dir dir_;
    std::string content_;
};

}  // namespace

TEST_F(attachment_reader, extracts_the_file_and_numbers_a_taken_name) {
    const std::wstring first = extract(dir_ / L"report.vda", out());
    EXPECT_EQ(first, out() + L"\\report.txt");
    EXPECT_EQ(testing_support::read_file(first), content_);
    // The name is taken now, so the reader puts " (1)" before the extension instead of replacing
    // the first file.
    const std::wstring second = extract(dir_ / L"report.vda", out());
    EXPECT_EQ(second, out() + L"\\report (1).txt");
    EXPECT_EQ(testing_support::read_file(second), content_);
    EXPECT_EQ(testing_support::read_file(first), content_);  // never overwritten
    EXPECT_FALSE(process_trace().contains(L"for protection"));      // no original key: the output stays plain

    // An empty file is done once it exists: its tags travel in the attachment but are not applied.
    testing_support::write_file(dir_ / L"empty.dat", std::string());
    // The tags must be on the source before the attachment is made, since the factory picks them
    // up from there. The assertion on ExtendedAttributes proves they travelled, so their absence
    // on the extracted file is the reader's doing.
    set_tags(dir_ / L"empty.dat", tag_block({"class=internal"}));
    make_attachment(dir_ / L"empty.dat", dir_ / L"empty.vda", {k1});
    ASSERT_TRUE(at(load_document(dir_ / L"empty.vda").get(), L"Attachment/Body/ExtendedAttributes"));
    // Clearing here drops what writing the attachment traced, so the check for "bytes of ea" below
    // sees the extraction alone.
    process_trace().clear();
    const std::wstring empty = extract(dir_ / L"empty.vda", out());
    EXPECT_EQ(empty, out() + L"\\empty.dat");
    EXPECT_EQ(testing_support::read_file(empty), "");
    EXPECT_EQ(get_tags(empty), "");
    EXPECT_FALSE(process_trace().contains(L"bytes of ea"));
}

TEST_F(attachment_reader, each_damage_fails_with_its_message_and_leaves_nothing) {
    // One damage: a label for failure output, an edit made in place on the loaded document, and a
    // text that the trace must contain somewhere, not equal as a whole.
    struct row {
        const char* what;
        std::function<void(VD_xml_doc*)> change;
        const wchar_t* message;  // null: the extraction succeeds
    };
    // The returned lambda copies the pointers, not the characters, so the arguments must outlive
    // the loop that runs the rows. Literals do, and so do one_short and one_more, which are
    // declared before the table.
    auto attr = [](const wchar_t* path, const wchar_t* name, const wchar_t* value) {
        return [=](VD_xml_doc* d) { at(d, path)->set_attribute(name, value); };
    };
    // remove_child only unlinks a node, so the detached subtree has to be destroyed by hand. The
    // last test relies on the same behaviour when it puts removed keys back.
    auto remove = [](const wchar_t* path) {
        return [=](VD_xml_doc* d) {
            VD_xml_node* n = at(d, path);
            n->get_parent()->remove_child(n);
            n->destroy();
        };
    };
    // The factory writes 63 bytes: 32 of wrapped key and 31 zeros. Resizing to 62 drops one zero
    // and resizing to 64 adds one, so the wrapped key stays intact and the length alone makes the
    // reader refuse it.
    auto secret_bytes = [](size_t n) {
        return [=](VD_xml_doc* d) {
            VD_xml_node* secret = at(d, L"Attachment/Header/Keys")->get_child(0, nullptr)->select_path(L"KeyData/Secret");
            auto bytes = decode(secret->get_value());
            bytes.resize(n, 0);
            secret->set_value(encode(bytes).c_str());
        };
    };
    // The factory's body is the compressed data plus 31 bytes, so a body of 31 bytes has no room
    // for any data and is refused as damaged. 4000 bytes are long enough to pass that test and
    // fail only when uncompressed.
    auto body_bytes = [](size_t n) {
        return [=](VD_xml_doc* d) { at(d, L"Attachment/Body/Secret")->set_value(encode(std::vector<unsigned char>(n, 7)).c_str()); };
    };
    // Edits the KeyInfo of the first Key, which is the only one in report.vda. With that key ruled
    // out, no other can take its place.
    auto second_key = [](const wchar_t* name, const wchar_t* value) {
        return [=](VD_xml_doc* d) { at(d, L"Attachment/Header/Keys")->get_child(0, nullptr)->get_child(0, L"KeyInfo")->set_attribute(name, value); };
    };
    // With 3938 bytes of content these are "3937" and "3939". The stated size must match exactly:
    // one too few ends in zlib's Z_BUF_ERROR (-5), one too many in Z_DATA_ERROR (-3).
    const std::wstring one_short = std::to_wstring(content_.size() - 1), one_more = std::to_wstring(content_.size() + 1);
    // The first row changes nothing and proves that loading and saving alone do no harm, so a
    // failure in a later row comes from its edit. A strength of "0256" is accepted as 256, while
    // the algorithm name is compared with its case: "VD12" passes, "vd12" does not.
    const row rows[] = {
        {"sound", [](VD_xml_doc*) {}, nullptr},
        {"strength 0256", second_key(L"strength", L"0256"), nullptr},
        {"algorithm vd12", second_key(L"algorithm", L"vd12"), L"Unable to find any viable session keys!"},
        {"strength 128", second_key(L"strength", L"128"), L"Unable to find any viable session keys!"},
        {"no viable key", [](VD_xml_doc* d) {
             // Only the id of the wrapping key is replaced; the wrapped secret stays as it was.
             // The key is therefore rejected for its id, before any attempt to decode it.
             at(d, L"Attachment/Header/Keys")->get_child(0, nullptr)->select_path(L"KeyData/Encryption")->set_value(text(k_absent).c_str());
         }, L"Unable to find any viable session keys!"},
        {"secret of 62 bytes", secret_bytes(62), L"Unable to decode any session key!"},
        {"secret of 64 bytes", secret_bytes(64), L"Unable to decode any session key!"},
        {"fipsmode true", attr(L"Attachment/Header/Original", L"fipsmode", L"true"), L"Files encrypted in defferent modes "},
        {"version 1.1", attr(L"Attachment", L"version", L"1.1"), L"Version differs from 1.0!"},
        {"no version", [](VD_xml_doc* d) { at(d, L"Attachment")->remove_attribute(L"version"); }, L"Version differs from 1.0!"},
        {"no header", remove(L"Attachment/Header"), L"Header is missing!"},
        {"no original", remove(L"Attachment/Header/Original"), L"Original node is missing!"},
        {"empty name", attr(L"Attachment/Header/Original", L"filename", L""), L"Original file name information is missing!"},
        {"name ..", attr(L"Attachment/Header/Original", L"filename", L"a\\.."), L"Original file name information is missing!"},
        {"device name", attr(L"Attachment/Header/Original", L"filename", L"nul.txt"), L"Original file name information is missing!"},
        {"view marker in name", attr(L"Attachment/Header/Original", L"filename", L"report.txt\xECF0"), L"Original file name information is missing!"},
        {"path in name", attr(L"Attachment/Header/Original", L"filename", L"..\\..\\escape.txt"), nullptr},
        {"no original key", attr(L"Attachment/Header/Original", L"keyid", L"nonsense"), L"Original key id information is missing!"},
        {"no keys", remove(L"Attachment/Header/Keys"), L"Keys are missing!"},
        {"no body", remove(L"Attachment/Body"), L"Body node with attachment is missing!"},
        {"no body secret", remove(L"Attachment/Body/Secret"), L"Data from attachment is missing!"},
        {"body of 31 bytes", body_bytes(31), L"Data from attachment is damaged!"},
        {"garbled body", body_bytes(4000), L"Failed to uncompress the data to output file! zres="},
        {"forged size", attr(L"Attachment/Body", L"size", L"-2"), L"Data from attachment is damaged!"},
        {"size one short", attr(L"Attachment/Body", L"size", one_short.c_str()), L"Failed to uncompress the data to output file! zres=-5"},
        {"size one more", attr(L"Attachment/Body", L"size", one_more.c_str()), L"Failed to uncompress the data to output file! zres=-3"},
        {"no attachment", [](VD_xml_doc* d) {
             VD_xml_node* n = at(d, L"Attachment");
             d->get_root()->remove_child(n);
             n->destroy();
         }, L"Unable to find an attachment node!"},
    };
    for (const row& r : rows) {
        // The sound attachment is loaded anew for each row, so edits never add up. The trace is
        // cleared after saving, which leaves only the extraction's messages to search.
        auto doc = load_document(dir_ / L"report.vda");
        r.change(doc.get());
        const std::wstring changed = dir_ / L"changed.vda";
        save_document(doc.get(), changed);
        process_trace().clear();
        const std::wstring written = extract(changed, out());
        if (!r.message) {
            EXPECT_EQ(testing_support::read_file(written), content_) << r.what;
            // The added 1 takes in the backslash after the folder, so a sibling folder whose name
            // merely begins with "out" would not match.
            EXPECT_EQ(written.substr(0, out().size() + 1), out() + L"\\") << r.what;
            // A successful row removes its file, so the check for an empty folder holds for every
            // row and the next success finds the plain name free.
            DeleteFileW(written.c_str());
        } else {
            EXPECT_EQ(written, L"") << r.what;
            EXPECT_TRUE(process_trace().contains(r.message)) << r.what << "\n" << narrow(process_trace().text());
        }
        EXPECT_TRUE(list_folder(out()).empty()) << r.what;
    }
    // Not an XML document at all, and no folder to write to.
    testing_support::write_file(dir_ / L"junk.vda", std::string("\xFF\xFE<\0", 4));
    // The four bytes are a UTF-16 byte order mark and a lone "<", with the length passed
    // explicitly because the last byte is zero.
    EXPECT_EQ(extract(dir_ / L"junk.vda", out()), L"");
    EXPECT_TRUE(process_trace().contains(L"Error in file format!"));
    // report.txt exists but is a file, so an existing path is not enough for the output folder.
    EXPECT_EQ(extract(dir_ / L"report.vda", dir_ / L"report.txt"), L"");
    EXPECT_TRUE(process_trace().contains(L"Input path is not an existing folder!"));
}

TEST_F(attachment_reader, a_body_without_fips_mark_is_decrypted_in_chunks) {
    // Written the way an older writer did: no "fipsmode", the body encrypted 512 bytes at a time.
    auto doc = load_document(dir_ / L"report.vda");
    // Without this attribute the reader takes the chunk-wise path, so the body has to be encrypted
    // again below to match it.
    at(doc.get(), L"Attachment/Header/Original")->remove_attribute(L"fipsmode");
    VD_xml_node* wrapped = at(doc.get(), L"Attachment/Header/Keys")->get_child(0, nullptr)->select_path(L"KeyData/Secret");
    auto session = decode(wrapped->get_value());
    ASSERT_EQ(session.size(), 63u);
    HX_key_id protecting;
    protecting.set_guid(k2);
    // Only the first 32 of the 63 bytes are wrapped. Decrypting them in place with k2 leaves the
    // plain session key at the start of the buffer, ready for encrypting the new body.
    ASSERT_TRUE(HX_encryption::decrypt_buffer(protecting, session.data(), 32));

    uLongf d = static_cast<uLongf>(hx_attachment_format::zlib_room(static_cast<std::uint32_t>(content_.size())));
    std::vector<unsigned char> body(d);
    ASSERT_EQ(compress(body.data(), &d, reinterpret_cast<const Bytef*>(content_.data()), static_cast<uLong>(content_.size())), Z_OK);
    // The 31 extra zeros ensure that rounding down to whole 32-byte blocks never cuts off
    // compressed data. For d = 1000 the body is 1031 bytes and the region 1024; for d = 992 it is
    // 1023 and 992. The tail beyond the region stays unencrypted.
    body.resize(d + 31, 0);
    const size_t region = body.size() / 32 * 32;
    // Each call is given k_body_iv again, so no chunk continues the one before. As 512 is a
    // multiple of 32, a shorter last chunk still consists of whole blocks: a region of 992 gives
    // chunks of 512 and 480.
    for (size_t offset = 0; offset < region; offset += 512)
        ASSERT_TRUE(Crypto_lib::lib_encrypt_buffer(session.data(), hx_attachment_format::k_body_iv, body.data() + offset,
                                                   static_cast<uint32_t>(std::min<size_t>(512, region - offset))));
    // The size attribute can stay, because it states the uncompressed length and the content is
    // the same.
    at(doc.get(), L"Attachment/Body/Secret")->set_value(encode(body).c_str());
    save_document(doc.get(), dir_ / L"chunked.vda");
    const std::wstring written = extract(dir_ / L"chunked.vda", out());
    EXPECT_EQ(testing_support::read_file(written), content_);
    EXPECT_TRUE(process_trace().contains(L"Decryption performed chunks wise on the buffer."));
}

TEST_F(attachment_reader, the_original_key_must_be_held_unless_the_policy_allows) {
    const std::wstring volume = testing_support::volume_drive();
    ASSERT_FALSE(volume.empty()) << "the protected volume is not mounted";
    scratch_dir vdir(volume);
    write_encrypted(vdir / L"plan.txt", k1, content_);
    make_attachment(vdir / L"plan.txt", vdir / L"plan.vda", {k2});
    CreateDirectoryW((vdir / L"out").c_str(), nullptr);

    // The key set is narrowed only now, so the source and the attachment are made with the
    // fixture's keys and only the extraction runs without k1.
    store_.set({k2, k3}, false);  // the user holds the protecting key, not the original one
    EXPECT_EQ(extract(vdir / L"plan.vda", vdir / L"out"), L"");
    EXPECT_TRUE(process_trace().contains(L"Original key must be present but is missing!"));
    EXPECT_FALSE(process_trace().contains(L"viable"));  // decided before any key is tried
    EXPECT_TRUE(list_folder(vdir / L"out").empty());
}

TEST_F(attachment_reader, a_fips_installation_refuses_a_standard_attachment) {
    // The reader gets its file before the mode changes; only deserialize runs under FIPS, and it
    // compares the modes then.
    HX_attachment_reader reader;
    reader.set_file(VD_path((dir_ / L"report.vda").c_str()));
    {
        testing_support::registry_sandbox machine;
        machine.set_string(L"SOFTWARE\\Halvorn\\Ormaline", L"InstallDir", testing_support::install_dir());
        machine.set_string(L"SOFTWARE\\Halvorn\\Ormaline", L"FipsMode", L"1");
        // The crypto library is shut down and started again so that it comes up with the FipsMode
        // value just set.
        Crypto_lib::shutdown_system_factory();
        ASSERT_TRUE(Crypto_lib::init_crypto_lib());
        EXPECT_EQ(reader.deserialize(out().c_str()), nullptr);
        EXPECT_TRUE(process_trace().contains(L"Files encrypted in defferent modes "));
        // Shut down while the sandbox still exists, so the FIPS state is not left behind for later
        // tests once the registry values are gone.
        Crypto_lib::shutdown_system_factory();
    }
    EXPECT_TRUE(list_folder(out()).empty());
}

TEST_F(attachment_reader, a_key_whose_secret_cannot_be_unwrapped_is_passed_over) {
    make_attachment(dir_ / L"report.txt", dir_ / L"two.vda", {k1, k2});
    auto doc = load_document(dir_ / L"two.vda");
    // The first Key's secret is one byte too long: never unwrapped, so the second one serves.
    VD_xml_node* first = at(doc.get(), L"Attachment/Header/Keys")->get_child(0, nullptr)->select_path(L"KeyData/Secret");
    auto bytes = decode(first->get_value());
    bytes.push_back(0);
    first->set_value(encode(bytes).c_str());
    // Other children of Keys, and a Key without content, are passed over as well.
    VD_xml_node* keys = at(doc.get(), L"Attachment/Header/Keys");
    // Both pointers are taken before anything is removed, since removal shifts the indexes. The
    // final order is Note, an empty Key, the spoiled key, Note, the good key, so the reader must
    // get past four children.
    VD_xml_node* key1 = keys->get_child(0, nullptr);
    VD_xml_node* key2 = keys->get_child(1, nullptr);
    keys->remove_child(key1);
    keys->remove_child(key2);
    keys->add_child(L"Note");
    keys->add_child(L"Key");
    keys->append_child(key1);
    keys->add_child(L"Note");
    keys->append_child(key2);
    save_document(doc.get(), dir_ / L"two.vda");
    EXPECT_EQ(testing_support::read_file(extract(dir_ / L"two.vda", out())), content_);

    // Without the second key the user has nothing left to unwrap with.
    store_.set({k1, k3}, false);
    EXPECT_EQ(extract(dir_ / L"two.vda", out() + L"\\..\\out"), L"");
    // k1 is held, so its Key still counts as viable and the failure comes at decoding: its secret
    // is 64 bytes long. The other Key needs k2, which the user no longer holds.
    EXPECT_TRUE(process_trace().contains(L"Unable to decode any session key!"));
}
