#pragma once
// The forgiving parser: reads the elements of a text into children of a node. It works on the span
// [begin, end) and never reads outside it.
#include "vdxml_node.h"

class VDXML_parser {
public:
    // Elements nested deeper than this fail the load: hostile input cannot exhaust the stack of the
    // caller's thread. The product's own formats nest a handful of levels.
    static constexpr int max_depth = 256;

    VDXML_parser(const wchar_t* begin, const wchar_t* end) : p_(begin), end_(end) {}

    // Parses elements into children of `parent` until the end of the text or a closing tag.
    bool parse_children(VDXML_node* parent, int depth);

    // The value of the "encoding" attribute of a leading declaration, or the empty text.
    static VDXML_text encoding_label(const wchar_t* begin, const wchar_t* end);
    // The same from the head of a text: false when the answer may depend on what follows the head (the
    // search came within a few characters of its end), true with the label when it cannot.
    static bool encoding_label_of_head(const wchar_t* begin, const wchar_t* end, VDXML_text& label);

private:
    bool at(const wchar_t* literal) const;
    void skip_space();
    void skip_space_and_comments();
    void move_to_tag();
    // A name runs to the first blank, "/" or ">"; running into the end of the text is an error.
    bool read_name(const wchar_t*& name, size_t& count);
    // From "<" through the end of the start tag; `self_closed` tells "/>" from ">".
    bool read_start_tag(VDXML_node*& node, bool& self_closed);
    bool read_attributes(VDXML_node* node, bool& self_closed);
    bool parse_element(VDXML_node* parent, int depth);
    bool read_value(VDXML_node* node, const wchar_t* start);
    bool read_closing_tag(const VDXML_node* node);

    const wchar_t* p_;
    const wchar_t* end_;
};
