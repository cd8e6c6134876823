#pragma once
// The writer's one layout: two blanks of indentation per level, CR LF line ends, the declaration on a
// line of its own, text elements on one line, elements with children opening and closing on their own.
//
// The output is any type with append(const wchar_t*, size_t) and append(wchar_t): a text in memory, a
// counter that sizes a text before it is allocated, or a file written piece by piece. A document whose
// one value holds hundreds of megabytes is therefore saved without a second copy of it in memory.
#include "vdxml_node.h"
#include "vdxml_scan.h"

#include <cwchar>

namespace vdxml {

// Counts the characters an output would receive.
struct length_counter {
    size_t count = 0;
    void append(const wchar_t*, size_t n) { count += n; }
    void append(wchar_t) { ++count; }
};

// Plain text goes on to the output in pieces of at most this many characters, each right after it was
// looked through, while it is still in the processor's caches (a value of a gigabyte was otherwise read
// from memory twice, once for its entities and once by the file's write).
constexpr size_t plain_piece = 1u << 17;

template <typename Out>
void append_with_entities(const wchar_t* text, size_t count, Out& out) {
    const wchar_t* p = text;
    const wchar_t* const end = text + count;
    while (p < end) {
        const wchar_t* piece_end = static_cast<size_t>(end - p) > plain_piece ? p + plain_piece : end;
        const wchar_t* special = find_first_of(p, piece_end, L'"', L'&', L'\'', L'<', L'>');
        if (special > p) out.append(p, static_cast<size_t>(special - p));
        p = special;
        if (p == piece_end) continue;
        switch (*p++) {
            case L'"': out.append(L"&quot;", 6); break;
            case L'&': out.append(L"&amp;", 5); break;
            case L'\'': out.append(L"&#39;", 5); break;
            case L'<': out.append(L"&lt;", 4); break;
            default: out.append(L"&gt;", 4); break;
        }
    }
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
