// The loader that takes long Base64 texts out of an attachment document, and the output that streams
// the body back in: both must agree byte for byte with what the plain text holds.
#include "hx_attachment_loader.h"
#include "hx_attachment_xml.h"
#include "hx_attachment_output.h"
#include "hx_base64_stream.h"
#include "test_support.h"
#include "vd_handle.h"

#include <random>
#include <string>
#include <vector>

using testing_support::scratch_dir;

namespace {

std::vector<unsigned char> random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    return bytes;
}

std::wstring base64(const std::vector<unsigned char>& bytes) {
    std::wstring text(hx_base64::encoded_length(bytes.size()), L'\0');
    hx_base64::encode(bytes.data(), bytes.size(), text.data());
    return text;
}

void write_utf16(const std::wstring& path, const std::wstring& text, const std::string& tail = "") {
    std::string bytes = "\xFF\xFE";
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    testing_support::write_file(path, bytes + tail);
}

struct loaded {
    HX_attachment_loader::result result;
    std::wstring text;
};

loaded load(HX_attachment_loader& loader, const std::wstring& path) {
    vd::unique_file f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(f.valid());
    const auto r = loader.read(f.get());
    return {r, loader.text()};
}

std::vector<unsigned char> bytes_of(HX_byte_buffer b) { return {b.data(), b.data() + b.size()}; }

}  // namespace

TEST(attachment_loader, long_base64_texts_become_tokens_and_decode_back) {
    scratch_dir dir;
    // Larger than one read of the loader, broken into lines, so the text crosses read boundaries.
    const auto body = random_bytes(1'500'000, 5);
    std::wstring body_text = base64(body);
    for (size_t i = 76; i < body_text.size(); i += 78) body_text.insert(i, L"\r\n");
    const auto tags = random_bytes(900, 6);  // 1200 characters: long enough to be taken out
    const auto key = random_bytes(63, 7);    // 84 characters: stays in the document
    const std::wstring head = L"<?xml version=\"1.0\"?>\r\n  <Attachment version=\"1.0\">\r\n    <Key>" + base64(key) +
                              L"</Key>\r\n    <Body size=\"3\">\r\n      <Secret>";
    const std::wstring doc = head + L"\r\n" + body_text + L"  </Secret>\r\n      <ExtendedAttributes>" + base64(tags) +
                             L"</ExtendedAttributes>\r\n    </Body>\r\n  </Attachment>\r\n";
    write_utf16(dir / L"a.vda", doc, "\x01");  // an odd last byte is dropped

    HX_attachment_loader loader;
    const loaded l = load(loader, dir / L"a.vda");
    ASSERT_EQ(l.result, HX_attachment_loader::result::wide);
    EXPECT_EQ(loader.long_text_count(), 2u);
    // The skeleton is the document with the two long texts replaced, and nothing else changed.
    const size_t secret_at = l.text.find(L"<Secret>") + 8;
    const size_t secret_end = l.text.find(L"</Secret>");
    ASSERT_EQ(l.text.substr(0, secret_at), head);
    const std::wstring token0 = l.text.substr(secret_at, secret_end - secret_at);
    const size_t tags_at = l.text.find(L"<ExtendedAttributes>") + 20;
    const std::wstring token1 = l.text.substr(tags_at, l.text.find(L"</ExtendedAttributes>") - tags_at);
    EXPECT_EQ(l.text.substr(secret_end), L"</Secret>\r\n      <ExtendedAttributes>" + token1 +
                                              L"</ExtendedAttributes>\r\n    </Body>\r\n  </Attachment>\r\n");
    EXPECT_EQ(token0.find_first_of(L" \r\n<>&"), std::wstring::npos);

    EXPECT_EQ(bytes_of(loader.take_bytes(token0.c_str())), body);
    EXPECT_EQ(bytes_of(loader.take_bytes(token1.c_str())), tags);
    EXPECT_EQ(bytes_of(loader.take_bytes(base64(key).c_str())), key);  // an ordinary value decodes as it is
    // A token of another load, or a made-up one, is just text.
    HX_attachment_loader other;
    EXPECT_NE(bytes_of(other.take_bytes(token0.c_str())), body);
    // A token is handed over once.
    EXPECT_TRUE(bytes_of(loader.take_bytes(token0.c_str())).empty());
}

TEST(attachment_loader, texts_that_are_not_plain_base64_stay_as_they_are) {
    scratch_dir dir;
    const std::wstring long_a(3000, L'A');
    struct row { const wchar_t* name; std::wstring doc; };
    const row rows[] = {
        {L"entity", L"<a>" + long_a + L"&amp;" + long_a + L"</a>"},      // an entity late in the text
        {L"gt", L"<a>x>" + long_a + L">y</a>"},                          // ends at another ">"
        {L"inner gt", L"<a>x>" + long_a + L"</a>"},                       // begins at a ">" inside a text
        {L"short", L"<a>QUJD</a><b>" + std::wstring(1023, L'Q') + L"</b>"},  // below the length
        {L"foreign", L"<a>" + long_a + L"\x263A</a>"},                    // a character outside Base64
    };
    for (const row& r : rows) {
        write_utf16(dir / r.name, r.doc);
        HX_attachment_loader loader;
        const loaded l = load(loader, dir / r.name);
        EXPECT_EQ(l.result, HX_attachment_loader::result::wide) << testing_support::narrow(r.name);
        EXPECT_EQ(l.text, r.doc) << testing_support::narrow(r.name);
        EXPECT_EQ(loader.long_text_count(), 0u);
    }
    // A long text at the very end, without "<", is still taken out (a parser fails there either way).
    write_utf16(dir / L"end", L"<a>" + long_a);
    HX_attachment_loader loader;
    EXPECT_EQ(load(loader, dir / L"end").text.substr(0, 3), L"<a>");
    EXPECT_EQ(loader.long_text_count(), 1u);
}

TEST(attachment_loader, narrow_empty_and_unreadable_files) {
    scratch_dir dir;
    testing_support::write_file(dir / L"narrow.vda", std::string("<?xml version=\"1.0\"?><Attachment/>"));
    testing_support::write_file(dir / L"empty.vda", std::string());
    testing_support::write_file(dir / L"bom.vda", std::string("\xFF\xFE"));
    HX_attachment_loader loader;
    EXPECT_EQ(load(loader, dir / L"narrow.vda").result, HX_attachment_loader::result::narrow);
    EXPECT_EQ(load(loader, dir / L"empty.vda").result, HX_attachment_loader::result::failed);
    const loaded bom = load(loader, dir / L"bom.vda");
    EXPECT_EQ(bom.result, HX_attachment_loader::result::wide);
    EXPECT_EQ(bom.text, L"");
    EXPECT_EQ(loader.read(INVALID_HANDLE_VALUE), HX_attachment_loader::result::failed);
}

TEST(attachment_output, streams_the_body_where_the_token_stands) {
    scratch_dir dir;
    const auto body = random_bytes(3 * 128 * 1024 * 2 + 5, 9);  // more than two slices, padded at the end
    // Many slices: encoded ahead of the writes, around the ring of buffers more than once.
    const auto long_body = random_bytes(3 * 128 * 1024 * 11 + 7, 10);
    const std::wstring doc = L"\xFEFF<?xml?>\r\n  <Body>\r\n    <Secret>TOKEN</Secret>\r\n  </Body>\r\n";
    const std::wstring path = dir / L"out.vda";
    for (const auto* bytes : {&body, &long_body}) {
        DeleteFileW(path.c_str());
        {
            vd::unique_file file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
            ASSERT_TRUE(file.valid());
            ASSERT_TRUE(hx_attachment_output::write(file.get(), doc.c_str(), L"TOKEN", bytes->data(), bytes->size()));
        }
        std::wstring expected = doc;
        expected.replace(expected.find(L"TOKEN"), 5, base64(*bytes));
        const std::string got = testing_support::read_file(path);
        ASSERT_EQ(got.size(), expected.size() * 2) << bytes->size();
        EXPECT_EQ(got.substr(0, 2), "\xFF\xFE");
        EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(got.data()), got.size() / 2), expected) << bytes->size();
    }

    // A handle that cannot write, with the token first so that the body's first write is the first that
    // fails: the call answers false and returns, the encoding ahead stopped.
    {
        vd::unique_file read_only(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(read_only.valid());
        EXPECT_FALSE(hx_attachment_output::write(read_only.get(), L"TOKEN</Secret>", L"TOKEN", long_body.data(),
                                                 long_body.size()));
    }

    // No token, or two of them: nothing is written. No file.
    const std::wstring twice = dir / L"twice.vda";
    {
        vd::unique_file file(CreateFileW(twice.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        ASSERT_TRUE(file.valid());
        EXPECT_FALSE(hx_attachment_output::write(file.get(), L"\xFEFFTOKEN TOKEN", L"TOKEN", body.data(), 3));
        EXPECT_FALSE(hx_attachment_output::write(file.get(), L"\xFEFFnone", L"TOKEN", body.data(), 3));
    }
    EXPECT_EQ(testing_support::read_file(twice), "");
    EXPECT_FALSE(hx_attachment_output::write(INVALID_HANDLE_VALUE, doc.c_str(), L"TOKEN", body.data(), 3));
}

// The model parses the skeleton as it parses the whole file: same elements, same attributes, and values
// equal or, for a token, decoding to the same bytes. Checked on a sound document and on damaged copies.

namespace {

void expect_same(VD_xml_node* full, VD_xml_node* skeleton, HX_attachment_loader& loader, const std::string& where) {
    ASSERT_EQ(full == nullptr, skeleton == nullptr) << where;
    if (!full) return;
    ASSERT_TRUE(full->same_attributes(skeleton)) << where;
    const std::wstring value = skeleton->get_value();
    if (value.rfind(L"QxAttachmentText", 0) == 0) {
        HX_byte_buffer a = loader.take_bytes(value.c_str());
        HX_byte_buffer b = HX_attachment_loader().take_bytes(full->get_value());
        EXPECT_EQ(bytes_of(std::move(a)), bytes_of(std::move(b))) << where;
    } else {
        EXPECT_EQ(value, std::wstring(full->get_value())) << where;
    }
    for (int i = 0;; ++i) {
        VD_xml_node* f = full->get_child(i, nullptr);
        VD_xml_node* s = skeleton->get_child(i, nullptr);
        expect_same(f, s, loader, where + "/" + std::to_string(i));
        if (!f || !s) break;
    }
}

}  // namespace

TEST(attachment_loader, the_model_reads_the_skeleton_as_the_whole_file) {
    scratch_dir dir;
    std::wstring body_text = base64(random_bytes(6000, 21));
    for (size_t i = 76; i < body_text.size(); i += 78) body_text.insert(i, L"\r\n");
    const std::wstring sound =
        L"<?xml version=\"1.0\"?>\r\n  <Attachment version=\"1.0\">\r\n    <Header>\r\n      <Original keyid=\"{X}\" "
        L"filename=\"a.txt\"/>\r\n      <Note>x>" + std::wstring(1500, L'Q') + L"</Note>\r\n    </Header>\r\n    <Body size=\"6000\">\r\n      <Secret>  " +
        body_text + L"  </Secret>\r\n      <!-- a>" + std::wstring(1500, L'Q') + L"<b -->\r\n    </Body>\r\n  </Attachment>\r\n";
    std::mt19937 rng(99);
    const wchar_t noise[] = L"<>&/=\"' \r\n!-?A";
    for (int round = 0; round < 120; ++round) {
        std::wstring doc = sound;
        if (round) {
            for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) {
                const size_t at = rng() % doc.size();
                switch (rng() % 3) {
                case 0: doc.insert(at, 1, noise[rng() % (sizeof(noise) / sizeof(wchar_t) - 1)]); break;
                case 1: doc.erase(at, 1 + rng() % 40); break;
                default: doc.resize(at); break;
                }
            }
        }
        const std::wstring path = dir / (L"d" + std::to_wstring(round) + L".vda");
        write_utf16(path, doc);
        hx_attachment_xml::doc_ptr full(create_xml_doc());
        const int full_ok = full->load_file(path.c_str());
        HX_attachment_loader loader;
        hx_attachment_xml::doc_ptr skeleton(create_xml_doc());
        const loaded l = load(loader, path);
        const int skeleton_ok = l.result == HX_attachment_loader::result::wide ? skeleton->load_string(l.text.c_str()) : 0;
        ASSERT_EQ(full_ok, skeleton_ok) << round;
        if (round == 0) {
            // The body's text only: the Note's text starts inside a value, the comment's inside a comment.
            ASSERT_EQ(loader.long_text_count(), 1u);
        }
        expect_same(full->get_root(), skeleton->get_root(), loader, "round " + std::to_string(round));
    }
}
