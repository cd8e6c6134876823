// Damaged, random and hostile documents: every load ends with 0 or with a tree that can be walked and
// saved; nothing crashes and nothing hangs (the suite's timeout stands for the hang).
#include "test_support.h"
#include "xml_dump.h"

#include <random>
#include <string>
#include <vector>

using testing_support::scratch_dir;
using testing_support::write_file;
using xml_testing::new_doc;

namespace {

// Starting points for the damage: declarations in both quote styles and none at all, a byte-order
// mark, a comment, entities, empty elements and a line break inside text. The tests below choose
// with round % 3, so that number has to follow when an entry is added or removed.
const wchar_t* const seeds[] = {
    L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<function name=\"get_keys\"><status>0</status>"
    L"<keys><key id=\"{0A1B2C3D-0000-1111-2222-333344445555}\" special=\"0\"><name>Team &amp; Co</name>"
    L"<secret>c2VjcmV0</secret></key><key/></keys></function>",
    L"\xFEFF<?xml version='1.0'?>\r\n  <attachment version=\"2\">\r\n    <header a='1' b=\"&lt;&#62;\"/>\r\n"
    L"    <!-- body follows -->\r\n    <body>QUJDREVGR0hJSktMTU5PUA==</body>\r\n  </attachment>\r\n",
    L"<policies><policy id='1' name=\"p &quot;one&quot;\"><rule>a\r\nb</rule></policy><policy id='2'/></policies>",
};

// Walks what a successful load produced and saves it, as a caller would.
size_t use_tree(VD_xml_doc* doc) {
    // Returns the number of nodes, the declaration included. The root must not be null. The nodes
    // still to visit are kept in a vector and not on the call stack, so a deep tree cannot exhaust
    // the stack here.
    size_t nodes = 0;
    std::vector<VD_xml_node*> work{doc->get_root()};
    while (!work.empty()) {
        VD_xml_node* n = work.back();
        work.pop_back();
        ++nodes;
        for (int i = 0; VD_xml_attrib* a = n->get_attribute(i, nullptr); ++i) (void)a->get_value();
        int i = 0;
        // Children are asked for by index until null comes back. They are taken from the end of
        // the vector, so the last child is visited first, which does not matter for a count.
        for (VD_xml_node* c = n->get_child(0, nullptr); c; c = n->get_child(++i, nullptr)) work.push_back(c);
    }
    wchar_t* text = doc->save_string();
    doc->free_string(text);
    return nodes;
}

// The ASSERT macros leave only this function, which is why it returns void and why a caller with a
// long loop has to check HasFatalFailure itself.
void load_and_use(const std::wstring& text) {
    auto doc = new_doc();
    const int result = doc->load_string(text.c_str());
    ASSERT_TRUE(result == 0 || result == 1);
    ASSERT_TRUE(doc->get_root());
    // After a failure only the presence of a root is required; the partial tree is not walked.
    if (result) use_tree(doc.get());
}

TEST(xml_robustness, every_truncation_of_real_documents) {
    for (const wchar_t* seed : seeds) {
        const std::wstring text(seed);
        // The bound is inclusive, so the lengths run from the empty text to the whole document.
        for (size_t n = 0; n <= text.size(); ++n) load_and_use(text.substr(0, n));
    }
}

TEST(xml_robustness, thousands_of_damaged_and_random_documents) {
    // A fixed seed gives the same numbers on each run, so a failure can be repeated from the round
    // shown in its trace.
    std::mt19937 rng(20261222);
    const wchar_t markup[] = L"<>/=\"'&;?!- \r\n#x0a";
    // A number from 0 to n - 1. n must not be 0, as that would divide by zero; the edit loop stops
    // on an empty text for this reason.
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    for (int round = 0; round < 6000; ++round) {
        std::wstring text;
        // One round in four is pure noise, 1,500 of the 6,000. The others damage a seed.
        if (round % 4 == 3) {
            // Random text over the markup characters and a few letters.
            const size_t n = pick(200);
            // Two characters in three are markup, and the rest are a, b or c, so that short names
            // have a fair chance to match.
            for (size_t i = 0; i < n; ++i) text += pick(3) ? markup[pick(wcslen(markup))] : static_cast<wchar_t>(L'a' + pick(3));
        } else {
            text = seeds[round % 3];
            const int edits = 1 + static_cast<int>(pick(8));
            for (int e = 0; e < edits && !text.empty(); ++e) {
                const size_t at = pick(text.size());
                switch (pick(4)) {
                    case 0: text[at] = markup[pick(wcslen(markup))]; break;
                    // Any 16-bit unit, including half a surrogate pair or a zero. A zero ends the
                    // text early, since load_string receives only a pointer.
                    case 1: text[at] = static_cast<wchar_t>(rng() & 0xFFFF); break;
                    // Removes up to 15 characters. erase stops at the end of the text, so a
                    // position close to it is no problem.
                    case 2: text.erase(at, pick(16)); break;
                    // substr makes a copy first, so inserting a piece of the text into itself is
                    // well defined.
                    default: text.insert(at, text.substr(pick(text.size()), pick(32))); break;
                }
            }
        }
        SCOPED_TRACE(round);
        load_and_use(text);
        if (HasFatalFailure()) return;
    }
}

TEST(xml_robustness, deep_nesting_fails_cleanly) {
    std::wstring deep;
    for (int i = 0; i < 1000000; ++i) deep += L"<a>";
    auto doc = new_doc();
    // All the tags are still open here, so this could fail for the missing closing tags alone. The
    // second load closes every one of them and must still give 0, which leaves the depth as the
    // reason.
    EXPECT_EQ(0, doc->load_string(deep.c_str()));
    for (int i = 0; i < 1000000; ++i) deep += L"</a>";
    EXPECT_EQ(0, doc->load_string(deep.c_str()));
    // Nesting of a reasonable depth still loads.
    std::wstring fine;
    for (int i = 0; i < 200; ++i) fine += L"<a>";
    fine += L"x";
    for (int i = 0; i < 200; ++i) fine += L"</a>";
    ASSERT_EQ(1, doc->load_string(fine.c_str()));
    // The 200 nested elements and the declaration node above them.
    EXPECT_EQ(201u, use_tree(doc.get()));
}

TEST(xml_robustness, huge_values_many_attributes_many_siblings) {
    auto doc = new_doc();
    // 16,777,216 characters, used once as an attribute value and once as text. Comparing lengths
    // is enough to notice a cut.
    const std::wstring big(16u << 20, L'A');
    ASSERT_EQ(1, doc->load_string((L"<a v=\"" + big + L"\">" + big + L"</a>").c_str()));
    VD_xml_node* a = doc->get_root()->get_child(0, L"a");
    EXPECT_EQ(big.size(), wcslen(a->get_attribute_value(L"v")));
    EXPECT_EQ(big.size(), wcslen(a->get_value()));

    std::wstring attrs = L"<a";
    // Each of the 100,000 names occurs twice, and the second pass overwrites the first: n99999
    // gets 99999 and then 199999. Comparing each new name with all earlier ones would take
    // billions of steps.
    for (int i = 0; i < 200000; ++i) attrs += L" n" + std::to_wstring(i % 100000) + L"='" + std::to_wstring(i) + L"'";
    attrs += L"/>";
    ASSERT_EQ(1, doc->load_string(attrs.c_str()));
    a = doc->get_root()->get_child(0, L"a");
    EXPECT_STREQ(L"199999", a->get_attribute_value(L"N99999"));
    // The repeats added no entries, so the last valid index is 99999.
    EXPECT_EQ(nullptr, a->get_attribute(100000, nullptr));

    std::wstring siblings = L"<r>";
    for (int i = 0; i < 1000000; ++i) siblings += L"<s/>";
    siblings += L"</r>";
    ASSERT_EQ(1, doc->load_string(siblings.c_str()));
    wchar_t* text = doc->save_string();
    // A loose lower bound: even the shortest form "<s/>" needs four characters for each of the
    // million elements.
    EXPECT_GT(wcslen(text), 1000000u * 4);
    doc->free_string(text);
}

TEST(xml_robustness, random_files_in_both_encodings) {
    scratch_dir dir;
    std::mt19937 rng(7);
    const std::wstring path = dir / L"r.xml";
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        // Odd rounds write UTF-16 with its mark, even rounds one byte per character.
        if (round % 2) bytes = "\xFF\xFE";
        const std::wstring seed = seeds[round % 3];
        const std::string body(reinterpret_cast<const char*>(seed.data()), seed.size() * 2);
        if (round % 2) {
            // The cut is made in bytes and not in characters, so about half of these files end in
            // the middle of a character. The + 1 allows the full length as well.
            bytes += body.substr(0, rng() % (body.size() + 1));
        } else {
            // Keeps only the low byte, so the mark at the start of the second seed becomes a
            // single byte FF.
            for (wchar_t c : seed) bytes += static_cast<char>(c);
            bytes.resize(rng() % (bytes.size() + 1));
        }
        // Up to four bytes are overwritten at random places. One may fall on the mark itself, so
        // that the content no longer fits the encoding the file seems to have.
        for (int e = 0; e < 4 && !bytes.empty(); ++e) bytes[rng() % bytes.size()] = static_cast<char>(rng());
        write_file(path, bytes);
        auto doc = new_doc();
        const int result = doc->load_file(path.c_str());
        ASSERT_TRUE(result == 0 || result == 1);
        if (result) use_tree(doc.get());
    }
}

}  // namespace
