#pragma once
// The writer's one layout: two blanks of indentation per level, CR LF line ends, the declaration on a
// line of its own, text elements on one line, elements with children opening and closing on their own.
//
// The output is any type with append(const wchar_t*, size_t) and append(wchar_t): a text in memory, a
// counter that sizes a text before it is allocated, or a file written piece by piece. A document whose
// one value holds hundreds of megabytes is therefore saved without a second copy of it in memory.
#include "vdxml_node.h"

#include <cwchar>

namespace vdxml {

// Counts the characters an output would receive.
struct length_counter {
    size_t count = 0;
    void append(const wchar_t*, size_t n) { count += n; }
    void append(wchar_t) { ++count; }
};

template <typename Out>
void append_with_entities(const wchar_t* text, size_t count, Out& out) {
    size_t run = 0;  // start of the plain characters not yet written
    for (size_t i = 0; i < count; ++i) {
        const wchar_t* entity;
        size_t length;
        switch (text[i]) {
            case L'"': entity = L"&quot;", length = 6; break;
            case L'&': entity = L"&amp;", length = 5; break;
            case L'\'': entity = L"&#39;", length = 5; break;
            case L'<': entity = L"&lt;", length = 4; break;
            case L'>': entity = L"&gt;", length = 4; break;
            default: continue;
        }
        if (i > run) out.append(text + run, i - run);
        out.append(entity, length);
        run = i + 1;
    }
    if (count > run) out.append(text + run, count - run);
}

template <typename Out>
void indent(int depth, Out& out) {
    for (int i = 0; i < depth; ++i) out.append(L"  ", 2);
}

// Writes the subtree of `node`, standing at `depth` (the root at 0).
template <typename Out>
void write_node(const VDXML_node* node, int depth, Out& out) {
    const bool declaration = node->is_declaration();
    indent(depth, out);
    out.append(L'<');
    out.append(node->name_text().c_str(), node->name_text().size());
    for (VDXML_attrib* a = node->first_attribute(); a; a = VDXML_node::next(a)) {
        out.append(L' ');
        out.append(a->get_name(), wcslen(a->get_name()));
        out.append(L"=\"", 2);
        append_with_entities(a->get_value(), wcslen(a->get_value()), out);
        out.append(L'"');
    }
    const VDXML_text& value = node->value_text();
    if (!value.empty()) {
        // A value wins over children: a node holding both is written with its value only.
        out.append(L'>');
        append_with_entities(value.c_str(), value.size(), out);
    } else if (node->first_child()) {
        if (declaration) out.append(L'?');
        out.append(L">\r\n", 3);
        for (const VDXML_node* c = node->first_child(); c; c = c->next_sibling()) write_node(c, depth + 1, out);
        indent(depth, out);
    } else {
        if (declaration) out.append(L'?');
        out.append(L'>');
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
