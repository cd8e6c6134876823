// The forgiving parser and the entity rules, as tables of texts and the trees (or failures) they give.
#include "test_support.h"
#include "xml_dump.h"

using testing_support::narrow;
using xml_testing::dump;
using xml_testing::new_doc;

namespace {

// One text with the result code and tree expected from load_string. The tree is given for failures
// too, because a failed load still leaves a root behind.
struct parse_case {
    const char* what;
    const wchar_t* text;
    int result;
    const wchar_t* tree;  // dump of the root after loading
};

// In a failing row the broken top-level element is missing from the tree, but finished siblings
// before it remain. Text is trimmed at both ends and loses its line breaks, while inner blanks
// stay: "\r\n   one\r\n  two \t\n" becomes "one  two", the two blanks being the indent of the
// second line. A closing tag with nothing open ends the parse as a success, so whatever follows it
// is ignored.
const parse_case parse_cases[] = {
    {"declaration kept with its encoding", L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a>t</a>", 1,
     L"?xml[version=1.0,encoding=UTF-8](a='t')"},
    {"declaration made up", L"<a>t</a>", 1, L"?xml[version=1.0](a='t')"},
    {"declaration in capitals, '?' after a blank", L"<?XML version='2' ?><a/>", 1, L"?XML[version=2](a)"},
    {"byte-order mark skipped", L"\xFEFF<a/>", 1, L"?xml[version=1.0](a)"},
    {"empty text", L"", 1, L"?xml[version=1.0]"},
    {"text without elements", L"just words", 1, L"?xml[version=1.0]"},
    {"stray closing tag before any element", L"</x><a/>", 1, L"?xml[version=1.0]"},
    {"stray closing tag ends the declaration's content", L"<?xml version=\"1.0\"?><a/></x><b/>", 1,
     L"?xml[version=1.0](a)"},
    {"closing tag in other letter case", L"<Abc>t</aBC>", 1, L"?xml[version=1.0](Abc='t')"},
    {"different closing name", L"<a>t</b>", 0, L"?xml[version=1.0]"},
    {"line break after a name", L"<a\n>t</a>", 0, L"?xml[version=1.0]"},
    {"blank after '<' and in the closing tag", L"< a>t</ a >", 1, L"?xml[version=1.0](a='t')"},
    {"text over several lines", L"<a>\r\n   one\r\n  two \t\n</a>", 1, L"?xml[version=1.0](a='one  two')"},
    {"mixed content dropped", L"<a>lead<b>x</b>tail</a>", 1, L"?xml[version=1.0](a(b='x'))"},
    {"'>' in an attribute value", L"<a x=\"1>2\"/>", 0, L"?xml[version=1.0]"},
    {"single-quoted value holds double quotes", L"<a x='say \"hi\"'/>", 1, L"?xml[version=1.0](a[x=say \"hi\"])"},
    {"double-quoted value holds an apostrophe", L"<a x=\"it's\"/>", 1, L"?xml[version=1.0](a[x=it's])"},
    {"line breaks dropped from attribute values", L"<a x=\"1\r\n2\"/>", 1, L"?xml[version=1.0](a[x=12])"},
    {"blanks around '=' and entities in a value", L"<a x = \"&lt;&#62;\" />", 1, L"?xml[version=1.0](a[x=<>])"},
    {"an attribute repeated keeps the first name", L"<a x=\"1\" X=\"2\"/>", 1, L"?xml[version=1.0](a[x=2])"},
    {"value without quotes", L"<a x=1/>", 0, L"?xml[version=1.0]"},
    {"attribute without '='", L"<a x/>", 0, L"?xml[version=1.0]"},
    {"'/' not followed by '>'", L"<a / >", 0, L"?xml[version=1.0]"},
    {"'?' on an ordinary element", L"<a x=\"1\"?>t</a>", 0, L"?xml[version=1.0]"},
    {"capitals in entity names", L"<a>&AMP;&Lt;&QUOT;&Apos;&gT;</a>", 1, L"?xml[version=1.0](a='&<\"'>')"},
    {"decimal and hexadecimal references", L"<a>&#65;&#x41;&#66;</a>", 1, L"?xml[version=1.0](a='AB')"},
    {"unknown entity removed", L"<a>x&nbsp;y</a>", 1, L"?xml[version=1.0](a='xy')"},
    {"lone '&' stays", L"<a>fish & chips</a>", 1, L"?xml[version=1.0](a='fish & chips')"},
    {"comment before the first element", L"<!-- c --><a>t</a>", 1, L"?xml[version=1.0](a='t')"},
    {"comment between elements", L"<r><a/>\r\n<!-- c -->\r\n<b/></r>", 1, L"?xml[version=1.0](r(a,b))"},
    {"comment ends the text", L"<a>t <!-- c --> </a>", 1, L"?xml[version=1.0](a='t')"},
    {"comment followed by more text", L"<a>t<!-- c -->u</a>", 0, L"?xml[version=1.0]"},
    {"comment before the text", L"<a><!-- c -->t</a>", 1, L"?xml[version=1.0](a='t')"},
    {"unterminated comment", L"<a/><!-- never closed", 1, L"?xml[version=1.0](a)"},
    {"text without its closing tag", L"<a>t", 0, L"?xml[version=1.0]"},
    {"start tag cut short", L"<a x=\"1", 0, L"?xml[version=1.0]"},
    {"name cut short", L"<a", 0, L"?xml[version=1.0]"},
    {"closing name cut short", L"<a>t</a", 0, L"?xml[version=1.0]"},
    {"earlier siblings survive an error", L"<a/><b>t</c>", 0, L"?xml[version=1.0](a)"},
    {"empty element and element without text", L"<r><a></a><b> </b><c/></r>", 1, L"?xml[version=1.0](r(a,b,c))"},
};

TEST(xml_parser, table_of_texts) {
    for (const parse_case& c : parse_cases) {
        SCOPED_TRACE(c.what);
        // A new document for each row, so that no tree or state of an earlier row can make a later
        // one pass.
        auto doc = new_doc();
        ASSERT_TRUE(doc);
        // Not an ASSERT, so that a wrong result code still lets the tree be compared, which
        // usually shows what the parser did.
        EXPECT_EQ(c.result, doc->load_string(c.text));
        // dump reads through the pointer at once, so a missing root has to stop the test here.
        ASSERT_TRUE(doc->get_root());
        EXPECT_EQ(narrow(c.tree), narrow(dump(doc->get_root())));
    }
}

// Null is treated like the empty text of the table: success, with a made-up declaration as the
// root.
TEST(xml_parser, null_text_is_an_empty_document) {
    auto doc = new_doc();
    EXPECT_EQ(1, doc->load_string(nullptr));
    EXPECT_EQ("?xml[version=1.0]", narrow(dump(doc->get_root())));
}

// The second load starts from a new root. If it added to the old one, the tree would show (a,b).
TEST(xml_parser, loading_replaces_the_tree) {
    auto doc = new_doc();
    ASSERT_EQ(1, doc->load_string(L"<a/>"));
    ASSERT_EQ(1, doc->load_string(L"<b/>"));
    EXPECT_EQ("?xml[version=1.0](b)", narrow(dump(doc->get_root())));
}

// A raw text as it stands in XML and the characters it must turn into.
struct entity_case {
    const wchar_t* xml;
    const wchar_t* decoded;
};

// A reference runs from "&" to the next ";", and an unknown one is removed whole. In "x & y &amp;
// z" the first "&" therefore swallows " y &amp;", which leaves "x " and " z" with two blanks
// between them. With no ";" after it, the "&" and the rest stay as they are. Numbers are read as
// decimal up to the first character that does not fit: "68z" gives 68, which is D, and "x263A"
// gives 0, which yields no character.
const entity_case entity_cases[] = {
    {L"&amp;lt;", L"&lt;"},                      // decoded once
    {L"a&b;c", L"ac"},                           // unknown name removed with its "&" and ";"
    {L"x & y &amp; z", L"x  z"},                 // the name runs to the next ";" whatever it holds
    {L"&;", L""},
    {L"&#65", L"&#65"},                          // no ";" after the "&"
    {L"&#0;x", L"x"},
    {L"&#x263A;", L""},                          // hexadecimal reads as code 0
    {L"&# 66;&#+67;&#68z;", L"BCD"},             // read as the runtime reads a decimal integer
    {L"&#-5;&#99999999999;", L""},               // no character
    {L"&#233;&#8364;", L"\u00E9\u20AC"},
    {L"&#128512;", L"\xD83D\xDE00"},             // beyond the basic plane: a surrogate pair
    {L"&#55357;&#56832;", L"\xD83D\xDE00"},      // the pair written as two references
    {L"a; b & c", L"a; b & c"},                  // the only ";" comes before the "&"
};

TEST(xml_entities, decoded_in_values_and_attributes) {
    auto doc = new_doc();
    doc->create();
    // One node serves all rows, since each call replaces the value and the attribute of the row
    // before.
    VD_xml_node* node = doc->get_root()->add_child(L"e");
    for (const entity_case& c : entity_cases) {
        SCOPED_TRACE(narrow(c.xml));
        // The _xml setters decode their argument, while set_value and set_attribute store it as it
        // is. Both setters have to follow the same table.
        node->set_value_xml(c.xml);
        EXPECT_EQ(std::wstring(c.decoded), node->get_value());
        node->set_attribute_xml(L"v", c.xml);
        EXPECT_EQ(std::wstring(c.decoded), node->get_attribute_value(L"v"));
    }
}

TEST(xml_entities, applied_once_by_the_writer_and_get_value_xml) {
    auto doc = new_doc();
    doc->create();
    VD_xml_node* node = doc->get_root()->add_child(L"e");
    // A plain value that happens to contain "&amp;" is five ordinary characters, so its "&" is
    // escaped again to "&amp;amp;". Leaving it alone would make the text change when it is read
    // back.
    node->set_value(L"\"&'<>&amp;x");
    VD_string xml;
    node->get_value_xml(xml);
    EXPECT_EQ(std::wstring(L"&quot;&amp;&#39;&lt;&gt;&amp;amp;x"), xml.get_string());
    node->set_attribute(L"k", L"<\"v\">");
    // Looks for the one element within the saved text, because the declaration and the indent
    // surround it. Attribute values get the same escapes as element text.
    EXPECT_NE(std::wstring::npos,
              xml_testing::saved(doc.get()).find(L"<e k=\"&lt;&quot;v&quot;&gt;\">&quot;&amp;&#39;&lt;&gt;&amp;amp;x</e>"));
}

}  // namespace
