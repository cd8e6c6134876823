// The key-store recogniser on real files.
#include "hx_automation_impl.h"
#include "test_support.h"

#include <string>

namespace {

using testing_support::scratch_dir;

// Gives the text's bytes as they lie in memory, with no byte order mark and no terminator: L"<"
// becomes 3C 00. The explicit length matters because every ASCII character brings a zero byte.
std::string utf16(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

TEST(keystore, recognised_by_its_header_with_blanks_removed) {
    scratch_dir dir;
    const std::wstring header = L"<?xml version=\"1.0\"?><KeyStore>";
    struct {
        const char* what;
        // A std::string keeps the zero bytes inside UTF-16 text, where a plain C string would end
        // at the first one.
        std::string bytes;
        bool expected;
    } cases[] = {
        {"plain header", utf16(header + L"<Key/></KeyStore>"), true},
        {"bom, blanks and line breaks first", utf16(L"\xFEFF \t\r\n  <?xml  version=\"1.0\" ?>\r\n<KeyStore>\r\n"), true},
        {"other letter case", utf16(L"<?XML version=\"1.0\"?><keystore>"), false},
        {"shorter than the header", utf16(L"<?xml version=\"1.0\"?><Key"), false},
        {"narrow text", "<?xml version=\"1.0\"?><KeyStore>", false},
        {"empty file", "", false},
        {"another document", utf16(L"<?xml version=\"1.0\"?><Attachment>"), false},
    };
    for (const auto& c : cases) {
        // All cases share one path, so each write has to replace the content of the case before.
        const std::wstring path = dir / L"store.xml";
        testing_support::write_file(path, c.bytes);
        EXPECT_EQ(c.expected, HX_automation_impl::is_keystore(path.c_str())) << c.what;
    }
}

TEST(keystore, unreadable_or_missing_file_is_not_a_keystore) {
    scratch_dir dir;
    const std::wstring path = dir / L"locked.xml";
    testing_support::write_file(path, utf16(L"<?xml version=\"1.0\"?><KeyStore>"));
    // Share mode 0 makes every other open of the file fail for as long as this handle lives.
    vd::unique_file locked(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(locked.valid());
    EXPECT_FALSE(HX_automation_impl::is_keystore(path.c_str())) << "opened elsewhere without read sharing";
    // The handle form needs no second open, so the lock that stops the path form does not affect
    // it.
    EXPECT_TRUE(HX_automation_impl::is_keystore(locked.get())) << "the handle form reads from the start";
    EXPECT_FALSE(HX_automation_impl::is_keystore((dir / L"missing.xml").c_str()));
}

}  // namespace
