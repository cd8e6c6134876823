// The operations of the model, the writer's exact layout, and round trips through texts and files.
#include "test_support.h"
#include "xml_dump.h"

#include <cstring>
#include <utility>

using testing_support::narrow;
using testing_support::read_file;
using testing_support::scratch_dir;
using testing_support::write_file;
using xml_testing::doc_ptr;
using xml_testing::dump;
using xml_testing::new_doc;
using xml_testing::saved;

namespace {

// Expected layout: two blanks per level, text on the same line as its tags, and a line break after
// each closing tag. An element without attributes, text or children, such as c, puts its closing
// tag on a line of its own. The string has no byte-order mark because saved() strips it.
const wchar_t six_lines[] =
    L"<?xml version=\"1.0\"?>\r\n"
    L"  <a x=\"1\">\r\n"
    L"    <b>t &amp; u</b>\r\n"
    L"    <c>\r\n"
    L"    </c>\r\n"
    L"  </a>\r\n";

// Builds by calls the tree that six_lines describes. The value is given as plain "t & u", so the
// "&amp;" in the expected text can only come from the writer.
doc_ptr six_line_doc() {
    auto doc = new_doc();
    doc->create();
    // The root is the ?xml declaration node, so document elements are added as its children.
    VD_xml_node* a = doc->get_root()->add_child(L"a");
    a->set_attribute(L"x", L"1");
    a->add_child(L"b")->set_value(L"t & u");
    a->add_child(L"c");
    return doc;
}

// The raw memory of the text, for comparison with file contents. wchar_t is two bytes, low byte
// first, on Windows, and size() leaves out the terminator, so L"<a>" gives 6 bytes.
std::string utf16_bytes(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

TEST(xml_writer, six_line_example_exactly) {
    auto doc = six_line_doc();
    EXPECT_EQ(std::wstring(six_lines), saved(doc.get()));

    scratch_dir dir;
    ASSERT_EQ(1, doc->save_file((dir / L"six.xml").c_str()));
    // The file starts with the mark FF FE, which saved() hides in the comparison above, so it is
    // put in front of the expected bytes here.
    EXPECT_EQ("\xFF\xFE" + utf16_bytes(six_lines), read_file(dir / L"six.xml"));
}

TEST(xml_writer, layout_of_the_small_cases) {
    auto doc = new_doc();
    // Even without a root save_string returns a real string, which has to be given back through
    // free_string like any other.
    wchar_t* text = doc->save_string();
    EXPECT_EQ(std::wstring(L"\xFEFF"), text);  // no root: the mark alone
    doc->free_string(text);
    // Unlike save_string, save_file reports a document without a root as a failure.
    EXPECT_EQ(0, doc->save_file(L"C:\\never-written.xml"));

    doc->create();
    // The declaration ends with a line break only when an element follows it; alone it is written
    // without one.
    EXPECT_EQ(std::wstring(L"<?xml version=\"1.0\"?>"), saved(doc.get()));

    // With an attribute but no content the closing tag stays on the same line, where the bare c of
    // six_lines breaks the line.
    VD_xml_node* e = doc->get_root()->add_child(L"e");
    e->set_attribute(L"k", L"v");
    VD_xml_node* both = doc->get_root()->add_child(L"both");
    both->set_value(L"text");
    // A node can hold a value and children at once in memory, but the writer then puts out the
    // value alone, so this child is missing from the saved text.
    both->add_child(L"lost");
    EXPECT_EQ(std::wstring(L"<?xml version=\"1.0\"?>\r\n  <e k=\"v\"></e>\r\n  <both>text</both>\r\n"), saved(doc.get()));
}

TEST(xml_writer, text_round_trip_is_stable) {
    auto doc = new_doc();
    ASSERT_EQ(1, doc->load_string(six_lines));
    // The line break and blanks between the tags of c are not kept as a value. Otherwise c would
    // be shown with text here and the second save would differ from the first.
    EXPECT_EQ("?xml[version=1.0](a[x=1](b='t & u',c))", narrow(dump(doc->get_root())));
    EXPECT_EQ(std::wstring(six_lines), saved(doc.get()));
}

TEST(xml_files, utf16_round_trip_and_handle_position) {
    scratch_dir dir;
    auto doc = six_line_doc();
    // Characters outside ASCII, the last one a surrogate pair, so both halves have to survive the
    // trip through the file.
    doc->get_root()->get_child(0, L"a")->add_child(L"w")->set_value(L"\u65E5\u672C \u00E9 \xD83D\xDE00");
    ASSERT_EQ(1, doc->save_file((dir / L"w.xml").c_str()));
    auto back = new_doc();
    ASSERT_EQ(1, back->load_file((dir / L"w.xml").c_str()));
    EXPECT_EQ(narrow(dump(doc->get_root())), narrow(dump(back->get_root())));

    // load_handle reads from the start whatever the handle's position; save_handle writes at it.
    vd::unique_file h(CreateFileW((dir / L"w.xml").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(h.valid());
    // At the end of the file a plain read would return nothing. The load succeeds only if
    // load_handle moves the position itself.
    SetFilePointer(h.get(), 0, nullptr, FILE_END);
    ASSERT_EQ(1, back->load_handle(h.get()));
    EXPECT_EQ(narrow(dump(doc->get_root())), narrow(dump(back->get_root())));
    // Going back to the start and cutting there empties the file, so none of the old document
    // remains behind what is written next.
    SetFilePointer(h.get(), 0, nullptr, FILE_BEGIN);
    SetEndOfFile(h.get());
    DWORD put = 0;
    // Leaves the position at byte 6, and the document has to start right there.
    ASSERT_TRUE(WriteFile(h.get(), "PREFIX", 6, &put, nullptr));
    ASSERT_EQ(1, back->save_handle(h.get()));
    // The handle was opened with share mode 0, so the file cannot be opened again until it is
    // closed.
    h.reset();
    const std::string bytes = read_file(dir / L"w.xml");
    // The first 8 bytes are the 6 of PREFIX and then the 2 of the byte-order mark. A save that
    // rewound the handle would have overwritten PREFIX.
    EXPECT_EQ(0, bytes.compare(0, 8, "PREFIX\xFF\xFE"));
}

TEST(xml_files, narrow_files_follow_their_label) {
    scratch_dir dir;
    const std::string utf8_text = "\xC3\xA9\xE2\x82\xAC";  // e-acute, euro sign
    struct narrow_case {
        const char* what;
        std::string bytes;
    };
    const narrow_case cases[] = {
        {"UTF-8 label", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>" + utf8_text + "</a>"},
        {"label in other case, comment first", "<!-- x -->\r\n<?xml version='1.0' encoding='utf-8'?><a>" + utf8_text + "</a>"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>" + utf8_text + "</a>"},
        {"other label", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>" + utf8_text + "</a>"},
        {"no declaration", "<a>" + utf8_text + "</a>"},
        // The label is looked for in a head of the file that grows until the answer is settled: a
        // declaration far behind a comment, one whose tag straddles where the first head ends, and a
        // file no longer than the declaration itself.
        {"label behind a long comment", "<!--" + std::string(20000, 'c') + "-->\r\n<?xml version='1.0' encoding='UTF-8'?><a>" +
                                            utf8_text + "</a>"},
        {"label across the first head's end", "<!--" + std::string(4070, 'c') + "--><?xml version='1.0' encoding='UTF-8'?><a>" +
                                                  utf8_text + "</a>"},
        {"other label behind a long comment", "<!--" + std::string(9000, 'c') + "--><?xml encoding='ISO-8859-1'?><a>" +
                                                  utf8_text + "</a>"},
    };
    // Without a UTF-8 label the bytes are read in the ANSI code page, whatever it is here.
    wchar_t ansi[16] = {};
    MultiByteToWideChar(CP_ACP, 0, utf8_text.data(), static_cast<int>(utf8_text.size()), ansi, 16);
    for (const narrow_case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir / L"n.xml", c.bytes);
        auto doc = new_doc();
        ASSERT_EQ(1, doc->load_file((dir / L"n.xml").c_str()));
        VD_xml_node* a = doc->get_root()->get_child(0, L"a");
        ASSERT_TRUE(a);
        const bool utf8 = std::strstr(c.bytes.c_str(), "UTF-8") || std::strstr(c.bytes.c_str(), "utf-8");
        EXPECT_EQ(utf8 ? std::wstring(L"\u00E9\u20AC") : std::wstring(ansi), a->get_value());
        // Saved again it is UTF-16 and reads back the same.
        ASSERT_EQ(1, doc->save_file((dir / L"n2.xml").c_str()));
        auto back = new_doc();
        ASSERT_EQ(1, back->load_file((dir / L"n2.xml").c_str()));
        EXPECT_EQ(std::wstring(a->get_value()), back->get_root()->get_child(0, L"a")->get_value());
    }
}

TEST(xml_files, unreadable_inputs_give_0) {
    scratch_dir dir;
    auto doc = new_doc();
    EXPECT_EQ(0, doc->load_file((dir / L"missing.xml").c_str()));
    write_file(dir / L"empty.xml", "");
    EXPECT_EQ(0, doc->load_file((dir / L"empty.xml").c_str()));
    // Win32 functions report failure with either of these two values, and both have to be turned
    // down.
    EXPECT_EQ(0, doc->load_handle(INVALID_HANDLE_VALUE));
    EXPECT_EQ(0, doc->load_handle(nullptr));
    // Gives the document a root, so that the two saves below fail because of the handle and the
    // folder and not for want of a tree.
    doc->create();
    EXPECT_EQ(0, doc->save_handle(INVALID_HANDLE_VALUE));
    EXPECT_EQ(0, doc->save_file((dir / L"no\\such\\folder.xml").c_str()));
    // A UTF-16 file with an odd last byte: the byte is dropped.
    write_file(dir / L"odd.xml", "\xFF\xFE" + utf16_bytes(L"<a>t</a>") + "X");
    // The file has 19 bytes: 2 of the mark, 16 for eight characters, and one left over. The same
    // document object that failed before still loads.
    ASSERT_EQ(1, doc->load_file((dir / L"odd.xml").c_str()));
    EXPECT_EQ("?xml[version=1.0](a='t')", narrow(dump(doc->get_root())));
}

// A UTF-16 file gives the document its text gives, also where one value is most of the file (the loader
// then keeps that value in the buffer it read the file into, and goes on in a copy of what follows it).
TEST(xml_files, utf16_files_load_as_their_texts) {
    scratch_dir dir;
    const std::wstring big(3000, L'Q');
    const std::wstring cases[] = {
        L"<?xml version=\"1.0\"?><a><b>" + big + L"</b></a>",
        L"<a k=\"v\"><b>  " + big + L"\r\n" + big + L" &amp;&#65;&zz; \r\n</b><c x='1'>tail &lt;</c><d/></a>",
        L"<a><b>" + big + L"<!-- c --></b><c>after</c></a>",
        L"<a><b>" + big + L"</b></a>" + std::wstring(1, L'\0') + L"<z>unseen</z>",
        L"<a><b>" + big + L"</b><c>x</c></A>",
        L"<a><b>" + big + L"</b><c>x</c></wrong>",
        L"<a>x</a><b>" + big + L"</b><c>broken</d>",
        L"<a><b>" + big + L"</b>",
        L"<a>" + big + L"<b>mixed</b>" + big + L"</a>",
    };
    for (const std::wstring& text : cases) {
        auto from_text = new_doc();
        const int text_result = from_text->load_string(text.c_str());  // ends at a zero unit, as a file does
        write_file(dir / L"f.xml", "\xFF\xFE" + utf16_bytes(text));
        auto from_file = new_doc();
        ASSERT_EQ(text_result, from_file->load_file((dir / L"f.xml").c_str())) << narrow(text.substr(0, 40));
        EXPECT_EQ(dump(from_text->get_root()), dump(from_file->get_root())) << narrow(text.substr(0, 40));
        EXPECT_EQ(saved(from_text.get()), saved(from_file.get()));
    }
    // The value kept in the file's buffer behaves as any other when it is read, changed and handed out.
    write_file(dir / L"f.xml", "\xFF\xFE" + utf16_bytes(L"<a><b>" + big + L"</b><c>t</c></a>"));
    auto doc = new_doc();
    ASSERT_EQ(1, doc->load_file((dir / L"f.xml").c_str()));
    VD_xml_node* b = doc->get_root()->select_path(L"a/b");
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(big, b->get_value());
    wchar_t* text = b->get_text();
    EXPECT_EQ(big, text);
    doc->free_string(text);
    b->set_value_xml(L"x &amp; y");
    EXPECT_EQ(std::wstring(L"x & y"), b->get_value());
    b->set_value((big + big).c_str());
    EXPECT_EQ(big + big, b->get_value());
    EXPECT_EQ(L"<?xml version=\"1.0\"?>\r\n  <a>\r\n    <b>" + big + big + L"</b>\r\n    <c>t</c>\r\n  </a>\r\n",
              saved(doc.get()));
}

// A long value is written in pieces; the characters that become entities do so wherever they stand,
// at the edges of those pieces too.
TEST(xml_writer, long_values_get_their_entities_everywhere) {
    std::wstring value(300000, L'v');
    const std::pair<size_t, wchar_t> specials[] = {{0, L'&'},       {131071, L'<'}, {131072, L'>'},
                                                   {262143, L'"'},  {262144, L'\''}, {299999, L'&'}};
    for (const auto& [at, c] : specials) value[at] = c;
    std::wstring expected;
    for (wchar_t c : value) {
        switch (c) {
            case L'&': expected += L"&amp;"; break;
            case L'<': expected += L"&lt;"; break;
            case L'>': expected += L"&gt;"; break;
            case L'"': expected += L"&quot;"; break;
            case L'\'': expected += L"&#39;"; break;
            default: expected += c;
        }
    }
    auto doc = new_doc();
    doc->create();
    doc->get_root()->add_child(L"v")->set_value(value.c_str());
    EXPECT_EQ(L"<?xml version=\"1.0\"?>\r\n  <v>" + expected + L"</v>\r\n", saved(doc.get()));
    scratch_dir dir;
    ASSERT_EQ(1, doc->save_file((dir / L"v.xml").c_str()));
    auto back = new_doc();
    ASSERT_EQ(1, back->load_file((dir / L"v.xml").c_str()));
    EXPECT_EQ(value, back->get_root()->select_path(L"v")->get_value());
}

TEST(xml_model, attributes) {
    auto doc = new_doc();
    doc->create();
    VD_xml_node* n = doc->get_root()->add_child(L"n");
    n->set_attribute(L"Key", L"1");
    n->set_attribute(L"other", L"2");
    n->set_attribute(L"KEY", L"3");  // replaces; the first spelling stays
    EXPECT_EQ("n[Key=3,other=2]", narrow(dump(n)));
    EXPECT_STREQ(L"3", n->get_attribute_value(L"key"));
    // A missing attribute reads as an empty string and not as null, so callers may use the result
    // without a check. get_attribute is the call that tells missing from empty.
    ASSERT_NE(nullptr, n->get_attribute_value(L"missing"));
    EXPECT_STREQ(L"", n->get_attribute_value(L"missing"));
    // With a null name the index counts over all attributes; with a name it counts only those that
    // match, without regard to case.
    EXPECT_STREQ(L"other", n->get_attribute(1, nullptr)->get_name());
    EXPECT_STREQ(L"Key", n->get_attribute(0, L"kEy")->get_name());
    // Names are unique within a node, so a named lookup has nothing beyond index 0.
    EXPECT_EQ(nullptr, n->get_attribute(1, L"key"));
    EXPECT_EQ(nullptr, n->get_attribute(-1, nullptr));
    n->remove_attribute(L"KEY");
    // Removing a name that is not there changes nothing.
    n->remove_attribute(L"absent");
    EXPECT_EQ("n[other=2]", narrow(dump(n)));
}

TEST(xml_model, many_attributes_keep_their_order_and_names) {
    // Past a few attributes lookups go through an index; what callers see must not change.
    auto doc = new_doc();
    doc->create();
    VD_xml_node* n = doc->get_root()->add_child(L"n");
    // 100 calls over 40 names: "19" is set by i = 19, 59 and 99 and ends as 99. A repeated set
    // replaces the value in place, so the positions remain those of the first 40 calls.
    for (int i = 0; i < 100; ++i) n->set_attribute(std::to_wstring(i % 40).c_str(), std::to_wstring(i).c_str());
    EXPECT_STREQ(L"99", n->get_attribute_value(L"19"));
    EXPECT_STREQ(L"0", n->get_attribute(0, nullptr)->get_name());
    EXPECT_STREQ(L"39", n->get_attribute(39, nullptr)->get_name());
    EXPECT_EQ(nullptr, n->get_attribute(40, nullptr));
    // The later attributes move down by one, so position 5 now holds "6". An index that kept the
    // old positions would give wrong answers from here on.
    n->remove_attribute(L"5");
    EXPECT_STREQ(L"", n->get_attribute_value(L"5"));
    EXPECT_STREQ(L"6", n->get_attribute(5, nullptr)->get_name());
    // A removed name that is set again goes to the end: 39 attributes were left, so it lands at
    // position 39.
    n->set_attribute(L"5", L"back");
    EXPECT_STREQ(L"5", n->get_attribute(39, nullptr)->get_name());
    EXPECT_STREQ(L"back", n->get_attribute_value(L"5"));
}

TEST(xml_model, children_paths_and_searches) {
    auto doc = new_doc();
    ASSERT_EQ(1, doc->load_string(L"<r><k id='1'><x>a</x></k><k ID='Two'><x>b</x><y>c</y></k><deep><k>d</k></deep></r>"));
    VD_xml_node* r = doc->get_root()->get_child(0, nullptr);
    ASSERT_TRUE(r);
    EXPECT_STREQ(L"k", r->get_child(1, L"K")->get_name());
    // Only two children are named k, so index 2 among them finds nothing, although r has a third
    // child.
    EXPECT_EQ(nullptr, r->get_child(2, L"k"));
    // Name and value are both compared without regard to case: id and two match ID='Two'.
    EXPECT_EQ(r->get_child(1, nullptr), r->find_child_by_attribute(L"id", L"two"));
    EXPECT_EQ(nullptr, r->find_child_by_attribute(L"id", L"3"));

    EXPECT_STREQ(L"a", doc->get_root()->select_path(L"r//k/x")->get_value());  // doubled separator
    EXPECT_STREQ(L"a", doc->get_root()->select_path(L"/r/k/x/")->get_value());
    // select_path takes the first match at each step and never goes back, so it is stuck in the
    // first k. search_path below tries the next sibling when a branch fails.
    EXPECT_EQ(nullptr, doc->get_root()->select_path(L"r/k/y"));  // the first k has no y
    EXPECT_EQ(nullptr, doc->get_root()->select_path(L"r/none"));
    // Empty steps are skipped, so a path made only of separators stays at the starting node. A
    // null path gives null instead.
    EXPECT_EQ(doc->get_root(), doc->get_root()->select_path(L"//"));
    EXPECT_EQ(nullptr, doc->get_root()->select_path(nullptr));
    EXPECT_STREQ(L"c", doc->get_root()->search_path(L"r/k/y")->get_value());  // tries the second k
    EXPECT_STREQ(L"c", r->search_path(L"//k//y")->get_value());
    EXPECT_EQ(nullptr, r->search_path(L"k/z"));
    EXPECT_EQ(r, r->search_path(L""));

    EXPECT_EQ(r->get_child(0, L"k"), doc->get_root()->find_node(L"K"));  // depth first, in order
    // The search covers only the subtree of the node it is called on, so the earlier k elements of
    // r are not seen.
    EXPECT_STREQ(L"d", r->get_child(0, L"deep")->find_node(L"k")->get_value());
    EXPECT_EQ(nullptr, r->find_node(L""));
    EXPECT_EQ(nullptr, r->find_node(nullptr));

    // Joins the values of the subtree in document order: a, b, c and d come from four different
    // elements. The caller owns the buffer and returns it to the document.
    wchar_t* text = r->get_text();
    EXPECT_STREQ(L"abcd", text);
    doc->free_string(text);
    EXPECT_EQ(doc->get_root(), r->get_parent());
    EXPECT_EQ(nullptr, doc->get_root()->get_parent());
}

TEST(xml_model, detach_move_and_destroy) {
    auto doc = new_doc();
    ASSERT_EQ(1, doc->load_string(L"<r><a/><b/><c/></r>"));
    VD_xml_node* r = doc->get_root()->get_child(0, nullptr);
    // Both pointers are taken before anything is removed, since removing b shifts c from index 2
    // to 1.
    VD_xml_node* c = r->get_child(2, nullptr);
    VD_xml_node* b = r->get_child(1, nullptr);
    r->remove_child(b);  // b belongs to the caller now
    EXPECT_EQ("r(a,c)", narrow(dump(r)));
    EXPECT_EQ(nullptr, b->get_parent());
    // A detached node is no longer released with the document, so its holder has to destroy it.
    b->destroy();
    r->remove_child(doc->get_root());  // not a child: nothing happens
    r->remove_child(c);
    EXPECT_EQ(nullptr, c->get_parent());
    // Appending hands a detached node back to the tree, and with it the duty to release it.
    r->append_child(c);
    // No remove_child is needed first: append_child takes the node out of its old parent, so it
    // never hangs in two places.
    r->get_child(0, nullptr)->append_child(c);  // moved from r to a
    EXPECT_EQ("r(a(c))", narrow(dump(r)));
    // Accepting this would make r its own ancestor, and a walk such as dump would not end.
    c->append_child(r);  // r is above c: refused, the tree stays a tree
    EXPECT_EQ("r(a(c))", narrow(dump(r)));
    // c now hangs below a, so neither may be used after this. r has to drop its entry too, or it
    // would keep a pointer to a released node.
    r->get_child(0, nullptr)->destroy();  // still attached: it leaves its parent first
    EXPECT_FALSE(r->has_children());
    r->add_child(L"z");
    EXPECT_EQ("r(z)", narrow(dump(r)));
}

TEST(xml_model, copies_and_comparisons) {
    auto src = new_doc();
    ASSERT_EQ(1, src->load_string(L"<?xml version='1.0' encoding='UTF-8'?><r a='1' b='X'><k n='1'>v</k><j/><k n='2'><s/></k></r>"));
    auto dst = new_doc();
    ASSERT_EQ(1, dst->copy(src.get(), dst.get()));
    // The encoding attribute of the source declaration is not carried over: the copy has version
    // alone, while everything below it is complete.
    EXPECT_EQ("?xml[version=1.0](r[a=1,b=X](k[n=1]='v',j,k[n=2](s)))", narrow(dump(dst->get_root())));
    VD_xml_node* r1 = src->get_root()->get_child(0, nullptr);
    VD_xml_node* r2 = dst->get_root()->get_child(0, nullptr);
    EXPECT_TRUE(r1->same_tree(r2));
    EXPECT_FALSE(r1->differs(r2));

    // The changes are made in steps: these two must leave the trees equal, and the next ones must
    // not.
    r2->get_child(0, nullptr)->set_value(L"other value");  // values are not compared
    r2->set_attribute(L"B", L"x");                          // nor the case of names and values
    EXPECT_TRUE(r1->same_tree(r2));
    // The new attribute sits on s, two levels below r2. same_attributes looks at the node alone
    // and still agrees, while same_tree goes down and finds it.
    r2->get_child(2, nullptr)->get_child(0, nullptr)->set_attribute(L"new", L"1");
    EXPECT_TRUE(r1->same_attributes(r2));
    EXPECT_FALSE(r1->same_tree(r2));
    r2->set_attribute(L"c", L"3");
    EXPECT_TRUE(r1->differs(r2));
    // A null node compares as different and is not an error.
    EXPECT_FALSE(r1->same_attributes(nullptr));

    // Only the children named by the filter; into its own subtree the copy still ends.
    auto part = new_doc();
    part->create();
    // The filter ignores case and applies to direct children only: j is left out, but s inside the
    // second k comes along although its name does not match.
    ASSERT_EQ(1, r1->copy_children(r1, part->get_root(), L"K"));
    EXPECT_EQ("?xml[version=1.0](k[n=1]='v',k[n=2](s))", narrow(dump(part->get_root())));
    // Source and target are the same node. Only the three children present at the start are
    // copied, giving six; a loop that also met its own additions would never finish.
    ASSERT_EQ(1, r1->copy_children(r1, r1, nullptr));
    EXPECT_EQ("r[a=1,b=X](k[n=1]='v',j,k[n=2](s),k[n=1]='v',j,k[n=2](s))", narrow(dump(r1)));

    auto empty = new_doc();
    // An empty source is a success. It still replaces the old content of the target, leaving a
    // bare declaration.
    EXPECT_EQ(1, dst->copy(empty.get(), dst.get()));  // source without root
    EXPECT_EQ("?xml[version=1.0]", narrow(dump(dst->get_root())));
}

TEST(xml_model, texts_of_the_document_handed_back_to_it) {
    auto doc = new_doc();
    ASSERT_EQ(1, doc->load_string(L"<r><inner>&lt;a x='1'&gt;&lt;b&gt;t&lt;/b&gt;&lt;/a&gt;</inner></r>"));
    VD_xml_node* inner = doc->get_root()->select_path(L"r/inner");
    // The argument points into the very text being replaced. If set_value released the old text
    // before copying the new one, it would read freed memory.
    inner->set_value(inner->get_value());
    EXPECT_STREQ(L"<a x='1'><b>t</b></a>", inner->get_value());
    // Skips the three characters "<a ", so source and target overlap without starting at the same
    // place.
    inner->set_value(inner->get_value() + 3);  // a tail of its own text
    EXPECT_STREQ(L"x='1'><b>t</b></a>", inner->get_value());
    inner->set_value(L"<a x='1'><b>t</b></a>");
    // A document carried in one of its own values replaces the tree that holds it.
    ASSERT_EQ(1, doc->load_string(inner->get_value()));
    // The old tree, including the node whose value was being parsed, is gone, and the text was
    // still read to its end.
    EXPECT_EQ("?xml[version=1.0](a[x=1](b='t'))", narrow(dump(doc->get_root())));
}

TEST(xml_model, clear_create_and_deep_trees) {
    auto doc = new_doc();
    EXPECT_EQ(nullptr, doc->get_root());
    // The argument leaves no trace in the tree: the root is the same declaration that create()
    // makes without one.
    EXPECT_EQ(1, doc->create(L"ignored"));
    EXPECT_EQ("?xml[version=1.0]", narrow(dump(doc->get_root())));
    doc->clear();
    EXPECT_EQ(nullptr, doc->get_root());
    // A tree built by a caller, far deeper than any text may nest, is still released without trouble.
    doc->create();
    VD_xml_node* n = doc->get_root();
    // 200,000 levels. dump is not called on this tree because it recurses once per level.
    for (int i = 0; i < 200000; ++i) n = n->add_child(L"d");
    // A release that called itself for each level could use up the stack at this depth.
    doc->clear();
    EXPECT_EQ(nullptr, doc->get_root());
}

}  // namespace
