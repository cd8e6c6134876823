/*
 * Holds an XML document as a tree of nodes, each with a name, one text value, a list of attributes
 * and a list of children. The parser creates a node, gives it its attributes, children or value,
 * and only then hands it to its parent with link_child. The writer walks the same lists through
 * the plain accessors and changes nothing. Other callers can work on the tree through the virtual
 * methods.
 */
#pragma once
// The element node and the attribute of the XML model.
#include "vd_xml.h"
#include "vdxml_text.h"

#include <memory>
#include <string>
#include <unordered_map>

class VDXML_node;

// Only VDXML_node, as a friend, can create or delete an attribute, so a pointer handed out to a
// caller is borrowed.
class VDXML_attrib final : public VD_xml_attrib {
public:
    const wchar_t* get_name() override { return name_.c_str(); }
    // Never null, but it points into the attribute's own buffer: setting a new value may overwrite
    // or free what it points to.
    const wchar_t* get_value() override { return value_.c_str(); }

private:
    friend class VDXML_node;
    VDXML_attrib(const wchar_t* name, size_t count) : name_(name, count) {}
    ~VDXML_attrib() = default;

    VDXML_text name_;
    VDXML_text value_;
    VDXML_attrib* next_ = nullptr;
    VDXML_attrib* previous_ = nullptr;
};

class VDXML_node final : public VD_xml_node {
public:
    // The name is copied and needs no terminating zero, so the parser can pass a slice of its
    // text.
    VDXML_node(const wchar_t* name, size_t count) : name_(name, count) {}
    explicit VDXML_node(const wchar_t* name);
    // Destroys the attributes and the whole subtree (without recursion, however deep it is).
    ~VDXML_node();
    VDXML_node(const VDXML_node&) = delete;
    VDXML_node& operator=(const VDXML_node&) = delete;

    const wchar_t* get_name() override { return name_.c_str(); }
    VD_xml_attrib* get_attribute(int index, const wchar_t* name) override;
    int set_attribute(const wchar_t* name, const wchar_t* value) override;
    int set_attribute_xml(const wchar_t* name, const wchar_t* value) override;
    void remove_attribute(const wchar_t* name) override;
    const wchar_t* get_attribute_value(const wchar_t* name) override;
    const wchar_t* get_value() override { return value_.c_str(); }
    void set_value(const wchar_t* text) override;
    void set_value_xml(const wchar_t* text) override;
    wchar_t* get_text() override;
    bool has_children() override { return first_child_ != nullptr; }
    VD_xml_node* get_child(int index, const wchar_t* name) override;
    VD_xml_node* find_node(const wchar_t* name) override;
    VD_xml_node* add_child(const wchar_t* name) override;
    void append_child(VD_xml_node* node) override;
    void remove_child(VD_xml_node* node) override;
    VD_xml_node* find_child_by_attribute(const wchar_t* name, const wchar_t* value) override;
    VD_xml_node* select_path(const wchar_t* path) override;
    VD_xml_node* search_path(const wchar_t* path) override;
    VD_xml_node* get_parent() override { return parent_; }
    VD_xml_node* copy_node(VD_xml_node* source, VD_xml_node* new_parent) override;
    int copy_children(VD_xml_node* source, VD_xml_node* target, const wchar_t* name) override;
    void destroy() override;
    bool same_attributes(VD_xml_node* other) override;
    // The exact negation of same_attributes: whatever that comparison ignores is ignored here too.
    bool differs(VD_xml_node* other) override { return !same_attributes(other); }
    bool same_tree(VD_xml_node* other) override;
    void get_value_xml(VD_string& out) override;
    VD_xml_node* get_next_sibling(const wchar_t* name) override;

    // For the parser and the writer of this folder.
    bool is_declaration() const { return vdxml::same_name(name_.c_str(), L"?xml"); }
    void put_attribute(const wchar_t* name, size_t count, VDXML_text&& value);
    // Takes over the buffer of the given text instead of copying it, so a huge value exists once
    // in memory; the previous value's buffer is released.
    void take_value(VDXML_text&& value) { value_ = std::move(value); }
    const VDXML_text& name_text() const { return name_; }
    const VDXML_text& value_text() const { return value_; }
    VDXML_node* first_child() const { return first_child_; }
    VDXML_node* next_sibling() const { return next_sibling_; }
    VDXML_attrib* first_attribute() const { return first_attribute_; }
    static VDXML_attrib* next(VDXML_attrib* a) { return a->next_; }
    // The parser releases its own pointer in this call, so from here on the parent owns the child.
    void link_child(VDXML_node* child);
    void unlink_child(VDXML_node* child);

private:
    VDXML_attrib* find_attribute(const wchar_t* name, size_t count);
    void index_attribute(VDXML_attrib* a);
    void collect_text(VDXML_text& out) const;

    VDXML_node* first_child_ = nullptr;
    VDXML_node* next_sibling_ = nullptr;
    VDXML_node* parent_ = nullptr;
    VDXML_text name_;
    VDXML_text value_;
    VDXML_attrib* first_attribute_ = nullptr;

    // Tails and an index by name keep appending linear for documents with very many children or
    // attributes; the lists above stay the model.
    VDXML_node* last_child_ = nullptr;
    VDXML_attrib* last_attribute_ = nullptr;
    size_t attribute_count_ = 0;
    // Refers to the same attributes as the list and does not own them; an entry left behind for a
    // deleted attribute would dangle.
    std::unique_ptr<std::unordered_map<std::wstring, VDXML_attrib*>> by_name_;
};

using VDXML_node_ptr = std::unique_ptr<VDXML_node>;
