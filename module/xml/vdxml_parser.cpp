/*
 * A recursive descent parser that moves one position, p_, forward through the text. parse_children
 * finds each start tag and calls parse_element, which reads the tag, calls parse_children for the
 * content, and reads a text value only if no child turned up. Failure is a plain false passed up
 * the whole chain, and a node not yet linked is deleted on the way. A value that fills at least
 * half of the text may take over the loader's buffer, after which parsing goes on in a copy of the
 * remainder.
 */
#include "vdxml_parser.h"

#include "vdxml_scan.h"

#include <cwchar>
#include <memory>

namespace {

// The characters of [begin, end) without carriage returns and line feeds, written from `out` on; `out`
// may be `begin` itself (the text only shrinks). Returns the end of what was written.
wchar_t* copy_without_line_breaks(const wchar_t* begin, const wchar_t* end, wchar_t* out) {
    // Copies the stretches between breaks: for "ab\r\ncd" the first two characters stay, the empty
    // stretch between CR and LF adds nothing, and "cd" moves down to position 2, giving "abcd".
    // The stretches may overlap their target, hence wmemmove.
    for (;;) {
        const wchar_t* stop = vdxml::find_first_of(begin, end, L'\r', L'\n');
        const size_t count = static_cast<size_t>(stop - begin);
        if (out != begin) wmemmove(out, begin, count);
        out += count;
        if (stop == end) return out;
        begin = stop + 1;
    }
}

VDXML_text without_line_breaks(const wchar_t* begin, const wchar_t* end) {
    VDXML_text text;
    text.reserve(static_cast<size_t>(end - begin));  // exactly: the text may be most of a document
    // Allocates even for an empty range, so data() is not null when the copy starts.
    text.set_size(static_cast<size_t>(end - begin));
    text.truncate(static_cast<size_t>(copy_without_line_breaks(begin, end, text.data()) - text.data()));
    return text;
}

size_t without_trailing_space(const wchar_t* text, size_t count) {
    while (count && vdxml::is_space(text[count - 1])) --count;
    return count;
}

}  // namespace

// The end is checked at each character, so a literal cut off by the end of the text does not
// match.
bool VDXML_parser::at(const wchar_t* literal) const {
    const wchar_t* p = p_;
    for (; *literal; ++literal, ++p)
        if (p >= end_ || *p != *literal) return false;
    return true;
}

void VDXML_parser::skip_space() {
    while (p_ < end_ && vdxml::is_space(*p_)) ++p_;
}

void VDXML_parser::skip_space_and_comments() {
    for (;;) {
        skip_space();
        if (!at(L"<!--")) return;
        p_ += 4;
        while (p_ < end_ && !at(L"-->")) ++p_;
        // An unclosed comment swallows the rest of the text without an error here.
        p_ = p_ < end_ ? p_ + 3 : end_;
    }
}

VDXML_parser::run VDXML_parser::scan_run(const wchar_t* from) const {
    run r;
    r.from = from;
    const wchar_t* p = from;
    for (;;) {
        p = vdxml::find_first_of(p, end_, L'<', L'\r', L'\n', L'&');
        if (p == end_ || *p == L'<') break;
        (*p == L'&' ? r.entities : r.line_breaks) = true;
        ++p;
    }
    r.to = p;
    return r;
}

// Keeps the run it crossed, so that read_value need not scan a large text again.
void VDXML_parser::move_to_tag() {
    last_run_ = scan_run(p_);
    p_ = last_run_.to;
}

bool VDXML_parser::read_name(const wchar_t*& name, size_t& count) {
    name = p_;
    while (p_ < end_ && *p_ != L' ' && *p_ != L'/' && *p_ != L'>') ++p_;
    count = static_cast<size_t>(p_ - name);
    return p_ < end_;
}

bool VDXML_parser::read_attributes(VDXML_node* node, bool& self_closed) {
    const bool declaration = node->is_declaration();
    for (;;) {
        if (p_ >= end_) return false;
        if (*p_ == L'>') {
            ++p_;
            return true;
        }
        if (*p_ == L'/') {
            if (p_ + 1 < end_ && p_[1] == L'>') {
                p_ += 2;
                self_closed = true;
                return true;
            }
            return false;
        }
        const wchar_t* name = p_;
        while (p_ < end_ && *p_ != L'=') {
            // A ">" before the "=" means an attribute without a value, which fails the load.
            if (*p_ == L'>') return false;
            ++p_;
        }
        if (p_ >= end_) return false;
        const wchar_t* name_end = p_;
        while (name_end > name && vdxml::is_space(name_end[-1])) --name_end;
        ++p_;
        skip_space();
        if (p_ >= end_ || (*p_ != L'"' && *p_ != L'\'')) return false;
        const wchar_t quote = *p_++;
        const wchar_t* value = p_;
        while (p_ < end_ && *p_ != quote) {
            // A bare ">" inside quotes fails too; the writer puts "&gt;" there, so its own output
            // passes.
            if (*p_ == L'>') return false;
            ++p_;
        }
        if (p_ >= end_) return false;
        // Breaks go before entities are decoded, so a line feed written as "&#10;" survives.
        VDXML_text decoded = without_line_breaks(value, p_);
        vdxml::decode_entities(decoded);
        node->put_attribute(name, static_cast<size_t>(name_end - name), std::move(decoded));
        ++p_;
        skip_space();
        // "?>" closes the declaration; elsewhere a "?" starts an attribute name that has no "=".
        if (declaration && p_ < end_ && *p_ == L'?') ++p_;
    }
}

bool VDXML_parser::read_start_tag(VDXML_node*& out, bool& self_closed) {
    ++p_;  // the "<"
    skip_space();
    const wchar_t* name;
    size_t count;
    if (!read_name(name, count)) return false;
    VDXML_node_ptr node(new VDXML_node(name, count));
    skip_space_and_comments();
    self_closed = false;
    if (!read_attributes(node.get(), self_closed)) return false;
    skip_space_and_comments();
    out = node.release();
    return true;
}

bool VDXML_parser::read_value(VDXML_node* node, const wchar_t* start) {
    // parse_children has skipped leading blanks, so for "  x " the remembered run starts at the
    // "x" and does not match; the new scan from `start` keeps the blanks, and the value becomes "
    // x".
    const run r = last_run_.from == start ? last_run_ : scan_run(start);
    if (r.to >= end_) return false;
    const auto count = static_cast<size_t>(r.to - start);
    // Tests for half of the text without doubling the count: of 100 characters, 50 pass (50 >= 50)
    // and 49 do not (49 >= 51).
    if (buffer_ && count >= text_size_ - count) {
        keep_in_buffer(node, r);
        return true;
    }
    VDXML_text value = r.line_breaks ? without_line_breaks(start, r.to) : VDXML_text(start, count);
    value.truncate(without_trailing_space(value.c_str(), value.size()));
    // Decoding comes after the trimming, so a trailing blank written as "&#32;" is kept.
    if (r.entities) vdxml::decode_entities(value);
    node->take_value(std::move(value));
    return true;
}

void VDXML_parser::keep_in_buffer(VDXML_node* node, const run& r) {
    // The run lies in the parser's own buffer; the value is made in place, as it only shrinks.
    wchar_t* value = buffer_->get() + (r.from - buffer_->get());
    size_t count = r.line_breaks ? static_cast<size_t>(copy_without_line_breaks(r.from, r.to, value) - value)
                                 : static_cast<size_t>(r.to - r.from);
    count = without_trailing_space(value, count);
    if (r.entities) count = vdxml::decode_entities(value, count);
    // What follows the value moves out before the buffer becomes the value's (which zeroes the rest).
    rest_.assign(p_, static_cast<size_t>(end_ - p_));
    p_ = rest_.c_str();
    end_ = p_ + rest_.size();
    // The old run points into the buffer that the value is about to own; cleared, it cannot match
    // a later start.
    last_run_ = run();
    const auto offset = static_cast<size_t>(value - buffer_->get());
    node->take_value(VDXML_text::adopt(std::move(*buffer_), offset, count));
    buffer_ = nullptr;
}

bool VDXML_parser::read_closing_tag(const VDXML_node* node) {
    skip_space_and_comments();
    move_to_tag();
    if (!at(L"</")) return false;
    p_ += 2;
    skip_space();
    const wchar_t* name;
    size_t count;
    if (!read_name(name, count)) return false;
    // The position stays behind the name, before the ">"; the next move_to_tag passes over it as
    // text. Names match regardless of the case of A-Z.
    return vdxml::same_name(name, count, node->name_text().c_str(), node->name_text().size());
}

bool VDXML_parser::parse_element(VDXML_node* parent, int depth) {
    if (depth >= max_depth) return false;
    VDXML_node* raw = nullptr;
    bool self_closed = false;
    if (!read_start_tag(raw, self_closed)) return false;
    VDXML_node_ptr node(raw);
    if (!self_closed) {
        const wchar_t* content = p_;
        if (!parse_children(node.get(), depth + 1)) return false;
        // The declaration has no closing tag: what follows it up to the end is its content.
        if (!node->is_declaration()) {
            // With child elements present, the text between them is dropped and `content` is not
            // used again, so it may be stale once a descendant has taken the buffer.
            if (!node->has_children() && !read_value(node.get(), content)) return false;
            if (!read_closing_tag(node.get())) return false;
        }
    }
    // Linked only when complete; after a failure the parent still keeps the siblings linked
    // earlier.
    parent->link_child(node.release());
    return true;
}

bool VDXML_parser::parse_children(VDXML_node* parent, int depth) {
    for (;;) {
        skip_space_and_comments();
        move_to_tag();
        // The end of the text counts as success here; an element left open fails afterwards in
        // read_value or read_closing_tag.
        if (p_ >= end_) return true;
        skip_space_and_comments();
        // Leaves the position on the "</" for read_closing_tag to check against the open element.
        if (at(L"</")) return true;
        // Only a comment followed by text brings the parser anywhere but a "<" here.
        if (p_ >= end_ || *p_ != L'<') return false;
        if (!parse_element(parent, depth)) return false;
    }
}

VDXML_text VDXML_parser::encoding_label(const wchar_t* begin, const wchar_t* end) {
    VDXML_text label;
    encoding_label_of_head(begin, end, label);
    return label;
}

bool VDXML_parser::encoding_label_of_head(const wchar_t* begin, const wchar_t* end, VDXML_text& label) {
    label = VDXML_text();
    VDXML_parser parser(begin, end);
    // The search looks at most four characters past where it stops ("<!--"); stopping closer than that
    // to the end of the head leaves the answer open.
    auto settled = [&] { return end - parser.p_ > 4; };
    parser.skip_space_and_comments();
    parser.move_to_tag();
    if (parser.p_ >= end || parser.at(L"</")) return settled();
    VDXML_node* raw = nullptr;
    bool self_closed = false;
    // A tag cut off by the end of the head stops at that end and leaves the answer open; one
    // malformed well before it settles the answer with an empty label.
    if (!parser.read_start_tag(raw, self_closed)) return settled();
    VDXML_node_ptr node(raw);
    if (!settled()) return false;
    if (!node->is_declaration()) return true;
    const wchar_t* value = node->get_attribute_value(L"encoding");
    label = VDXML_text(value, wcslen(value));
    return true;
}
