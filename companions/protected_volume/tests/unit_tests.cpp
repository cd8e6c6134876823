// Tests of the volume's parts that need no mount.
#include "ciphers.h"
#include "control_protocol.h"
#include "creation_rules.h"
#include "folder_marker.h"
#include "guid.h"
#include "key_record.h"
#include "names.h"
#include "path_resolver.h"
#include "text_codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qvol {
namespace {

namespace fs = std::filesystem;

// Held as std::string so that the cases below can join a marker to a literal or to another marker
// with +.
const std::string raw_mark(raw_marker), plain_mark(plain_marker), encrypted_mark(encrypted_marker);

// Repeatable key bytes: each is 7 more than the one before, modulo 256. material(1) starts 1, 8,
// 15 and material(2) starts 2, 9, 16, so the two differ in every position.
std::array<std::uint8_t, 32> material(std::uint8_t seed)
{
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

// Just the last marker of a name counts. "a" followed by the raw and then the encrypted marker
// becomes "a" plus the raw marker, seen as View::encrypted; the inner marker stays part of the
// name, as does one in the middle.
TEST(Names, StripsOneTrailingMarker)
{
    struct Case {
        std::string name;
        std::string stripped;
        View view;
    } cases[] = {
        {"a.txt", "a.txt", View::normal},
        {"a.txt" + raw_mark, "a.txt", View::raw},
        {"a.txt" + plain_mark, "a.txt", View::plain},
        {"a.txt" + encrypted_mark, "a.txt", View::encrypted},
        {"a" + raw_mark + encrypted_mark, "a" + raw_mark, View::encrypted},
        {raw_mark, raw_mark, View::normal}, // a marker alone is no alias of an empty name
        {"a" + raw_mark + "b", "a" + raw_mark + "b", View::normal},
        {"P01\xEE\xB3\xB5", "P01\xEE\xB3\xB5", View::normal}, // U+ECF5 is an ordinary character
    };
    for (const auto& c : cases) {
        const Marked marked = strip_marker(c.name);
        EXPECT_EQ(marked.name, c.stripped) << c.name;
        EXPECT_EQ(marked.view, c.view) << c.name;
    }
    // ends_with_marker is true even for a marker standing alone, which strip_marker leaves whole
    // with View::normal. The two functions therefore can't stand in for each other on such a name.
    EXPECT_TRUE(ends_with_marker(raw_mark));
    EXPECT_FALSE(ends_with_marker("name"));
}

// Folding goes to upper case and works on characters beyond ASCII, here the two-byte sequence C3
// A4, which has to match C3 84.
TEST(Names, MatchIgnoringCaseBeyondAscii)
{
    EXPECT_TRUE(names_match("Report.TXT", "report.txt"));
    EXPECT_TRUE(names_match("\xC3\xA4rger", "\xC3\x84RGER")); // ärger / ÄRGER
    EXPECT_FALSE(names_match("a.txt", "a.txx"));
    EXPECT_EQ(fold_case("x\xFF\xFEy"), "X\xFF\xFEY"); // invalid UTF-8 kept byte for byte
}

TEST(Guid, ParsesOnlyTheBracedForm)
{
    // Lower-case hex digits are accepted, but text() writes upper case, so text from two spellings
    // of one id compares equal.
    const auto id = Guid::parse("{acca02a0-9526-4b4a-9c4f-2a4ca6421967}");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->text(), "{ACCA02A0-9526-4B4A-9C4F-2A4CA6421967}");
    // In turn: no braces, one digit short, an underscore for a hyphen, a digit that isn't hex, a
    // hyphen one place too late though the length is right, and empty text.
    for (const char* bad : {"ACCA02A0-9526-4B4A-9C4F-2A4CA6421967", "{ACCA02A0-9526-4B4A-9C4F-2A4CA642196}",
                            "{ACCA02A0-9526-4B4A-9C4F_2A4CA6421967}", "{ACCA02A0-9526-4B4A-9C4F-2A4CA642196G}",
                            "{ACCA02A09-526-4B4A-9C4F-2A4CA6421967}", ""})
        EXPECT_FALSE(Guid::parse(bad)) << bad;
}

TEST(TextCodec, PercentEncodingRoundTripsAndRejectsMalformedText)
{
    // The path holds a literal percent sign, so the encoder must escape that too; left as it is,
    // "%/" would be malformed input to percent_decode.
    const std::string path = "/My Files/100%/\xC3\xA4" + encrypted_mark;
    const std::string encoded = percent_encode(path);
    EXPECT_EQ(encoded.find(' '), std::string::npos);
    EXPECT_EQ(percent_decode(encoded), path);
    // Rejected are a bare space or tab, a percent sign followed by fewer than two hex digits, and
    // %00, whose decoded NUL would cut the path short in C calls. The space matters because
    // control requests separate their fields with it.
    for (const char* bad : {"/a b", "/a%", "/a%4", "/a%G1", "/a%00b", "/a\tb"})
        EXPECT_FALSE(percent_decode(bad)) << bad;
}

// Reads and writes can start anywhere in a file, so applying the cipher from an offset must give
// the same bytes as cutting that range out of one pass from zero. The buffers hold zeros, so both
// sides start from equal input whatever the offset.
TEST(ContentCipher, AnyRangeMatchesTheWholeStream)
{
    const KeyMaterial key(material(1));
    Nonce nonce{};
    nonce.fill(0xFF); // the counter carries through every byte of the block
    std::vector<std::uint8_t> whole(1000, 0);
    ASSERT_TRUE(ContentCipher::apply(key, nonce, 0, whole.data(), whole.size()));
    // 15, 16 and 17 lie just before, on and just after a 16-byte boundary, and 999 leaves a single
    // byte. For offset 17 the part is 983 bytes long and must equal whole[17] to whole[999].
    for (std::size_t offset : {0u, 1u, 15u, 16u, 17u, 500u, 999u}) {
        std::vector<std::uint8_t> part(1000 - offset, 0);
        ASSERT_TRUE(ContentCipher::apply(key, nonce, offset, part.data(), part.size()));
        EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + static_cast<long>(offset))) << offset;
    }
    // Changing one nonce byte under the same key must change the output.
    Nonce other = nonce;
    other[0] = 0;
    std::vector<std::uint8_t> different(1000, 0);
    ASSERT_TRUE(ContentCipher::apply(key, other, 0, different.data(), different.size()));
    EXPECT_NE(different, whole);
}

// transform works in place; its flag is true to encrypt and false to decrypt. Equal input under
// one key gives equal output, which the protocol's transform test relies on too.
TEST(BufferCipher, IsDeterministicLengthKeepingAndKeyed)
{
    const KeyMaterial key(material(1)), other_key(material(2));
    // 17 and 100 aren't multiples of 16 (100 is 6 * 16 + 4), so they show that a partial last
    // block is handled without padding the buffer.
    for (std::size_t size : {16u, 17u, 32u, 100u}) {
        std::vector<std::uint8_t> plain(size, 0x55), a = plain, b = plain, c = plain;
        ASSERT_TRUE(BufferCipher::transform(key, true, a.data(), a.size()));
        ASSERT_TRUE(BufferCipher::transform(key, true, b.data(), b.size()));
        ASSERT_TRUE(BufferCipher::transform(other_key, true, c.data(), c.size()));
        EXPECT_EQ(a, b);
        EXPECT_NE(a, plain);
        EXPECT_NE(a, c);
        ASSERT_TRUE(BufferCipher::transform(key, false, a.data(), a.size()));
        EXPECT_EQ(a, plain) << size;
    }
    // 16 bytes is the shortest buffer taken; 15 is refused rather than passed through unencrypted.
    std::vector<std::uint8_t> short_buffer(15, 1);
    EXPECT_FALSE(BufferCipher::transform(key, true, short_buffer.data(), short_buffer.size()));
}

TEST(KeyRecord, RoundTripsAndRejectsDamage)
{
    const auto record = KeyRecord::fresh(*Guid::parse("{11111111-2222-3333-4444-555555555555}"));
    // fresh can come back empty, so this has to be an ASSERT: the lines below dereference the
    // record.
    ASSERT_TRUE(record);
    KeyRecord::Bytes bytes = record->encode();
    const auto decoded = KeyRecord::decode(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->key, record->key);
    EXPECT_EQ(decoded->nonce, record->nonce);
    // Each round flips one bit in a new copy, so every offset has to be caught by itself and not
    // through damage left by the round before.
    for (std::size_t at : {0u, 8u, 30u, 45u, 60u}) {
        KeyRecord::Bytes damaged = bytes;
        damaged[at] ^= 1;
        EXPECT_FALSE(KeyRecord::decode(damaged)) << at;
    }
    // A record cut to its first 63 bytes must fail as well, not decode to a partial key.
    EXPECT_FALSE(KeyRecord::decode(std::span<const std::uint8_t>(bytes.data(), 63)));
}

// Lines end in CR LF and the byte 0x1A ends the text, so whatever follows it is ignored. The field
// name matches without regard to case and need not come first. An id without braces is accepted
// here, although Guid::parse refuses that form.
TEST(FolderMarker, ReadsKeyUidAsMarkerFilesWriteIt)
{
    const std::string key = "{11111111-2222-3333-4444-555555555555}";
    struct Case {
        std::string text;
        bool has_key;
    } cases[] = {
        {"KeyUid:" + key + "\r\n\x1A", true},
        {"NoEncryption:0\r\nkeyuid:" + key + "\r\n\x1A", true},
        {"KeyUid:11111111-2222-3333-4444-555555555555\r\n\x1A", true},
        {"KeyUid:" + key + "\x1A", false},        // no CR before the end mark
        {"\x1AKeyUid:" + key + "\r\n", false},    // the end mark comes first
        {"NoEncryption:1\r\n\x1A", false},
        {"KeyUid:not-a-guid\r\n\x1A", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderMarker::key_of(c.text).has_value(), c.has_key) << c.text;
    // has_value alone would pass with a wrong id, so the value is compared once as well.
    EXPECT_EQ(FolderMarker::key_of("KeyUid:" + key + "\r\n\x1A")->text(), key);
}

// decide changes state: it uses up an announcement that matches the path. Asking twice about the
// same path can therefore give two answers, and the order of the calls in this test matters.
TEST(CreationRules, AnnouncementComesFirstAndIsUsedOnce)
{
    CreationRules rules;
    const Guid k1 = *Guid::parse("{11111111-2222-3333-4444-555555555555}");
    const Guid k2 = *Guid::parse("{66666666-2222-3333-4444-555555555555}");
    // The 7 ties this call to end_keyed(7) below. Until then, new names in /b/dir get k1.
    rules.begin_keyed(7, KeyedScope{true, "/b/dir"}, k1);
    EXPECT_EQ(rules.decide("/b/dir", "/b/dir/X").key, k1);
    EXPECT_EQ(rules.decide("/b/dir", "/b/dir/Y").key, k1); // keyed creation lasts until it ends
    // An announcement without a key asks for a plain file, and it wins over the keyed creation
    // that is active for the folder.
    ASSERT_TRUE(rules.announce("/b/dir/X", std::nullopt));
    EXPECT_EQ(rules.decide("/b/dir", "/b/dir/X").kind, CreationDecision::Kind::plain);
    // The same call as the line before, but the announcement is now spent, so the folder's keyed
    // creation decides again.
    EXPECT_EQ(rules.decide("/b/dir", "/b/dir/X").kind, CreationDecision::Kind::keyed);
    // An announcement needs no keyed creation around it: /b/other lies outside the active scope
    // and still gets k2.
    ASSERT_TRUE(rules.announce("/b/other/Z", k2));
    EXPECT_EQ(rules.decide("/b/other", "/b/other/Z").key, k2);
    rules.end_keyed(7);
    // With the keyed creation ended and no announcement left, the answer is no_rule, which is
    // distinct from a decision for plain.
    EXPECT_EQ(rules.decide("/b/dir", "/b/dir/X").kind, CreationDecision::Kind::no_rule);
}

// A backing folder in a fresh temporary directory.
class BackingFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/qvol-unit-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "Docs" / "Inner");
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a test looks at it.
        std::ofstream(root_ / "Docs" / "Report.txt") << "plain";
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
};

TEST_F(BackingFolder, ResolvesWithoutCaseAndWithMarkers)
{
    PathResolver paths(root_.string());
    ResolvedPath out;
    // Markers may stand on folders too and are stripped there, but the last component's marker
    // sets the view: encrypted on the folder and raw on the file gives View::raw. The backing path
    // takes the spelling found on disk.
    ASSERT_EQ(paths.resolve("/docs" + encrypted_mark + "/REPORT.TXT" + raw_mark, out), 0);
    EXPECT_TRUE(out.exists);
    EXPECT_EQ(out.backing, (root_ / "Docs" / "Report.txt").string());
    EXPECT_EQ(out.view, View::raw);

    // A missing last component is no error, since a file about to be created resolves this way.
    // The folder gets its stored spelling "Docs", while the new name is kept as given, less its
    // marker.
    ASSERT_EQ(paths.resolve("/DOCS/new.txt" + plain_mark, out), 0);
    EXPECT_FALSE(out.exists);
    EXPECT_EQ(out.backing, (root_ / "Docs" / "new.txt").string());
    EXPECT_EQ(out.view, View::plain);

    // The control file is recognised by name, whatever its case; the fixture creates no such file
    // in the backing folder.
    ASSERT_EQ(paths.resolve("/.QORLEX-control", out), 0);
    EXPECT_TRUE(out.is_control);

    // A marker after ".." must not hide it, so the check has to hold for the stripped name. A
    // missing folder on the way gives -ENOENT, unlike a missing last name, and a file used as a
    // folder gives -ENOTDIR. The name of 256 characters is one over the usual limit of 255.
    struct Bad {
        std::string path;
        int error;
    } bad[] = {
        {"/Docs/../../etc", -EINVAL},  {"/Docs/.." + raw_mark + "/x", -EINVAL}, {"Docs", -EINVAL},
        {"/Docs//x", -EINVAL},         {"/Missing/x", -ENOENT},                 {"/Docs/Report.txt/x", -ENOTDIR},
        {"/" + std::string(256, 'a'), -ENAMETOOLONG},
    };
    for (const auto& b : bad)
        EXPECT_EQ(paths.resolve(b.path, out), b.error) << b.path;
}

// Runs the control protocol over the temporary folder with real key, rule and content objects. The
// tests keep hold of keys_ and rules_, so they can check what a request changed as well as what it
// answered.
class Protocol : public BackingFolder {
protected:
    void SetUp() override
    {
        // The base must run first: it creates root_, from which the resolver is built.
        BackingFolder::SetUp();
        paths_ = std::make_unique<PathResolver>(root_.string());
        content_ = std::make_unique<ContentIo>(keys_);
        protocol_ = std::make_unique<ControlProtocol>(*paths_, keys_, rules_, *content_);
    }

    // Sends one whole request, bypassing the line splitting that fed goes through. The view is
    // copied within the same expression, so the result doesn't depend on how long the answer
    // object lives.
    std::string ask(const std::string& line) { return std::string(protocol_->answer(session_, line).view()); }

    // Sends raw bytes as a client's write would and returns the replies that are ready. feed has
    // to accept the full count even when the bytes end mid-line; an empty result means that no
    // reply was due.
    std::string fed(const std::string& bytes)
    {
        EXPECT_EQ(protocol_->feed(session_, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
        std::string out(1 << 20, '\0');
        out.resize(protocol_->drain(session_, out.data(), out.size()));
        return out;
    }

    const std::string key_ = "{11111111-2222-3333-4444-555555555555}";
    // 64 hex digits, which is 32 bytes of key material.
    const std::string hex_material_ = std::string(64, 'a');
    std::unique_ptr<PathResolver> paths_;
    KeyTable keys_;
    CreationRules rules_;
    std::unique_ptr<ContentIo> content_;
    // Declared after the objects it is built from, so it is destroyed before them.
    std::unique_ptr<ControlProtocol> protocol_;
    ControlSession session_{1};
};

// The requests build on each other: the key must be loaded before it can be announced, and
// forgotten before its id can take other material. Moving a line changes the expected answers
// around it.
TEST_F(Protocol, AnswersEachRequest)
{
    EXPECT_EQ(ask("hello"), "ok qorlex-volume 1");
    EXPECT_EQ(ask("has-key " + key_), "ok no");
    // rfind with position 0 can match at the start and nowhere else, so this is a prefix test. It
    // pins the error code and leaves the wording after it free.
    EXPECT_EQ(ask("announce /Docs/a.txt " + key_).rfind("error key-unknown", 0), 0u);
    EXPECT_EQ(ask("key " + key_ + " " + hex_material_), "ok");
    EXPECT_EQ(ask("has-key " + key_), "ok yes");
    EXPECT_EQ(ask("key " + key_ + " " + hex_material_), "ok") << "the same material again";
    EXPECT_EQ(ask("key " + key_ + " " + std::string(64, 'e')).rfind("error refused", 0), 0u)
        << "files at rest under the key keep the material they were written with";
    EXPECT_EQ(ask("announce /docs/A.TXT" + encrypted_mark + " " + key_), "ok");
    // The rule is stored under the backing path: "/docs" has become the stored "Docs", the marker
    // is gone, and "A.TXT" keeps the case it was announced with. This also shows that the protocol
    // works on the fixture's own rules_.
    EXPECT_EQ(rules_.take_announcement((root_ / "Docs").string() + "/A.TXT").key, *Guid::parse(key_));
    // %20 stands for a space, which unescaped would end the path field; the word none takes the
    // place of a key id.
    EXPECT_EQ(ask("announce /Docs/My%20File.txt none"), "ok");
    EXPECT_EQ(ask("query /Docs/Report.txt"), "ok file none");
    EXPECT_EQ(ask("query /Docs"), "ok folder none");
    EXPECT_EQ(ask("query /Docs/absent").rfind("error not-found", 0), 0u);
    EXPECT_EQ(ask("folder-begin /Docs " + key_), "ok");
    // /B was never announced, so its keyed decision can come from folder-begin alone.
    EXPECT_EQ(rules_.decide((root_ / "Docs").string(), (root_ / "Docs").string() + "/B").kind,
              CreationDecision::Kind::keyed);
    EXPECT_EQ(ask("folder-end"), "ok");
    EXPECT_EQ(ask("copy-info /Docs/Report.txt /Docs/Report.txt"), "ok");
    EXPECT_EQ(ask("kldenc /a /b").rfind("error unsupported", 0), 0u);
    EXPECT_EQ(ask("forget " + key_), "ok");
    EXPECT_EQ(ask("forget " + key_).rfind("error key-unknown", 0), 0u);
    EXPECT_EQ(ask("key " + key_ + " " + std::string(64, 'e')), "ok") << "a forgotten id takes new material";
}

// The text is hex: 64 digits of '5' are 32 bytes of 0x55. substr(3) drops the leading "ok " so
// that the encrypted digits can be sent back. The last request carries 4 bytes, fewer than the 16
// that BufferCipher needs.
TEST_F(Protocol, TransformsBuffersUnderALoadedKey)
{
    ASSERT_EQ(ask("key " + key_ + " " + hex_material_), "ok");
    const std::string plain = std::string(64, '5');
    const std::string encrypted = ask("transform encrypt " + key_ + " " + plain);
    ASSERT_EQ(encrypted.rfind("ok ", 0), 0u);
    EXPECT_EQ(encrypted, ask("transform encrypt " + key_ + " " + plain));
    EXPECT_EQ(ask("transform decrypt " + key_ + " " + encrypted.substr(3)), "ok " + plain);
    EXPECT_EQ(ask("transform encrypt {22222222-2222-3333-4444-555555555555} " + plain).rfind("error key-unknown", 0),
              0u);
    EXPECT_EQ(ask("transform encrypt " + key_ + " 00112233").rfind("error bad-request", 0), 0u);
}

TEST_F(Protocol, RefusesMalformedRequests)
{
    // The key is loaded first, so that the lines below aren't refused merely for an unknown key.
    ASSERT_EQ(ask("key " + key_ + " " + hex_material_), "ok");
    // Two spaces in a row make an empty field instead of being skipped. %2E%2E decodes to "..", so
    // the path check must follow the decoding. With two markers, one is left on the name after
    // stripping. The "sideways" line carries a valid 16 bytes, so its direction word is the fault;
    // 31 digits don't make whole bytes.
    const std::string refused[] = {
        "",
        "nonsense",
        "hello extra",
        "key " + key_,
        "key " + key_ + " abc",
        "key {1111} " + hex_material_,
        "announce /Docs/a.txt",
        "announce /Docs/a.txt  " + key_,
        "announce Docs/a.txt " + key_,
        "announce /Docs/../../etc/passwd " + key_,
        "announce /Docs/%2E%2E/x " + key_,
        "announce /Docs/a%00b " + key_,
        "announce /Missing/a.txt " + key_,
        "announce /.qorlex-control " + key_,
        "announce /Docs " + key_,
        "announce /Docs/a" + raw_mark + raw_mark + " " + key_,
        "query /Docs/../..",
        "transform sideways " + key_ + " " + std::string(32, '0'),
        "transform encrypt " + key_ + " " + std::string(31, '0'),
    };
    for (const auto& line : refused)
        EXPECT_EQ(ask(line).rfind("error ", 0), 0u) << line;
    // A refused announcement must leave nothing behind that could decide a later creation.
    EXPECT_EQ(rules_.pending_announcements(), 0u);
}

// The session keeps an unfinished line between writes: "hel" gives no reply until "lo" and a line
// end arrive. A CR before the LF is dropped, so both line ends work, and one write may complete
// several lines.
TEST_F(Protocol, SplitsWritesIntoLinesAndBoundsThem)
{
    EXPECT_EQ(fed("hel"), "");
    EXPECT_EQ(fed("lo\r\nhello\nhel"), "ok qorlex-volume 1\nok qorlex-volume 1\n");
    EXPECT_EQ(fed("lo\n"), "ok qorlex-volume 1\n");
    // The error comes as soon as the limit is passed, without waiting for a line end, so a client
    // can't make the session buffer without bound.
    const std::string reply = fed(std::string(ControlProtocol::max_line + 10, 'x'));
    EXPECT_EQ(reply.rfind("error too-long", 0), 0u);
    EXPECT_EQ(fed(std::string(100, 'x') + "\nhello\n"), "ok qorlex-volume 1\n"); // the long line is dropped whole
}

} // namespace
} // namespace qvol
