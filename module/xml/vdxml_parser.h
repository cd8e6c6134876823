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
    // Parses [begin, end) inside `buffer`, a buffer of the loader's that the parser may take: a value
    // that covers at least half of the text is kept where it stands (the buffer becomes that value's,
    // and what follows it is copied out for the parser to go on), so that loading a document that is one
    // large value neither copies it nor needs room for it twice.
    VDXML_parser(vd::zeroing_block<wchar_t>& buffer, wchar_t* begin, wchar_t* end)
        : p_(begin), end_(end), buffer_(&buffer), text_size_(static_cast<size_t>(end - begin)) {}

    // Parses elements into children of `parent` until the end of the text or a closing tag.
    bool parse_children(VDXML_node* parent, int depth);

    // The value of the "encoding" attribute of a leading declaration, or the empty text.
    static VDXML_text encoding_label(const wchar_t* begin, const wchar_t* end);
    // The same from the head of a text: false when the answer may depend on what follows the head (the
    // search came within a few characters of its end), true with the label when it cannot.
    static bool encoding_label_of_head(const wchar_t* begin, const wchar_t* end, VDXML_text& label);

private:
    // Characters up to the next "<" (or the end of the text), with what the value made of them needs.
    struct run {
        const wchar_t* from = nullptr;
        const wchar_t* to = nullptr;
        bool line_breaks = false;
        bool entities = false;
    };
    run scan_run(const wchar_t* from) const;
    // The value of `node` from the characters of `r`, kept in the parser's buffer.
    void keep_in_buffer(VDXML_node* node, const run& r);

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
    // The last run move_to_tag went over: an element's text is that run, looked at only once.
    run last_run_;
    vd::zeroing_block<wchar_t>* buffer_ = nullptr;  // until a value takes it
    size_t text_size_ = 0;
    VDXML_text rest_;  // the text after the value that took the buffer
};
