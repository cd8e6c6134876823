/*
 * Turns a subtree into indented text by recursion, appending to one output that all levels share.
 * Each node writes its start tag and attributes, then its value or its children, then its closing
 * tag, which a declaration does not get.
 */
#include "vdxml_writer.h"

#include <cwchar>

namespace vdxml {

namespace {

void indent(int depth, VDXML_text& out) {
    for (int i = 0; i < depth; ++i) out.append(L"  ", 2);
}

}  // namespace

void write_node(const VDXML_node* node, int depth, VDXML_text& out) {
    const bool declaration = node->is_declaration();
    indent(depth, out);
    out.append(L'<');
    out.append(node->name_text().c_str(), node->name_text().size());
    for (VDXML_attrib* a = node->first_attribute(); a; a = VDXML_node::next(a)) {
        out.append(L' ');
        out.append(a->get_name());
        out.append(L"=\"", 2);
        const wchar_t* value = a->get_value();
        apply_entities(value, wcslen(value), out);
        out.append(L'"');
    }
    const VDXML_text& value = node->value_text();
    if (!value.empty()) {
        // A value wins over children: a node holding both is written with its value only.
        out.append(L'>');
        apply_entities(value.c_str(), value.size(), out);
    } else if (node->first_child()) {
        if (declaration) out.append(L'?');
        out.append(L">\r\n", 3);
        // Recurses once per level, so the depth of the tree sets the stack use.
        for (const VDXML_node* c = node->first_child(); c; c = c->next_sibling()) write_node(c, depth + 1, out);
        indent(depth, out);
    } else {
        if (declaration) out.append(L'?');
        out.append(L'>');
        // An empty element without attributes is split over two lines, "<a>" and "</a>"; with
        // attributes it stays on one, as in `<a x="1"></a>`.
        if (!node->first_attribute()) {
            out.append(L"\r\n", 2);
            indent(depth, out);
        }
    }
    if (!declaration) {
        out.append(L"</", 2);
        out.append(node->name_text().c_str(), node->name_text().size());
        out.append(L">\r\n", 3);
    }
}

}  // namespace vdxml
