#pragma once
// The XML document model every format of the product goes through: a tree of element nodes with
// attributes and text values, a forgiving parser for the subset of XML those formats use, and a writer
// with one fixed layout (two-space indentation, CR LF line ends, UTF-16 with a byte-order mark).
//
// The declaration is the root: a document holds one root node named "?xml" whose attributes are the
// declaration's; the top-level elements of the text are its children. Every name comparison (and the
// value comparisons of find_child_by_attribute, same_attributes and same_tree) ignores the case of A-Z.
//
// Results are 1 for success and 0 for failure unless noted. Text pointers handed out (names, values)
// stay valid until that text changes; node and attribute pointers until their node is destroyed.
// Texts from save_string and get_text are new and are released with VD_xml_doc::free_string.
#include "vd_string.h"
#include "vd_win.h"

class VD_xml_node;

class VD_xml_attrib {
public:
    virtual const wchar_t* get_name() = 0;
    // The decoded value.
    virtual const wchar_t* get_value() = 0;

protected:
    ~VD_xml_attrib() = default;
};

class VD_xml_node {
public:
    virtual const wchar_t* get_name() = 0;
    // The index-th attribute (from 0) among those named `name`, or among all when `name` is null.
    virtual VD_xml_attrib* get_attribute(int index, const wchar_t* name) = 0;
    // Replaces the value of the first attribute of that name, or appends a new one at the end.
    virtual int set_attribute(const wchar_t* name, const wchar_t* value) = 0;
    // As set_attribute, with the entities of `value` decoded first.
    virtual int set_attribute_xml(const wchar_t* name, const wchar_t* value) = 0;
    virtual void remove_attribute(const wchar_t* name) = 0;
    // The first attribute's value of that name; the empty text (never null) when there is none.
    virtual const wchar_t* get_attribute_value(const wchar_t* name) = 0;
    // The element's value; the empty text when none.
    virtual const wchar_t* get_value() = 0;
    virtual void set_value(const wchar_t* text) = 0;
    // Stores the text with its entities decoded.
    virtual void set_value_xml(const wchar_t* text) = 0;
    // New text: the value when not empty, else the texts of the children joined.
    virtual wchar_t* get_text() = 0;
    virtual bool has_children() = 0;
    // The index-th child (from 0) among those named `name`, or among all when `name` is null.
    virtual VD_xml_node* get_child(int index, const wchar_t* name) = 0;
    // Depth-first search below this node; null for a null or empty name.
    virtual VD_xml_node* find_node(const wchar_t* name) = 0;
    virtual VD_xml_node* add_child(const wchar_t* name) = 0;
    virtual void append_child(VD_xml_node* node) = 0;
    // Unlinks a child (not destroyed; the caller owns it then).
    virtual void remove_child(VD_xml_node* node) = 0;
    virtual VD_xml_node* find_child_by_attribute(const wchar_t* name, const wchar_t* value) = 0;
    // "a/b/c": each step goes to the first child of that name; empty steps are skipped.
    virtual VD_xml_node* select_path(const wchar_t* path) = 0;
    // As select_path, but each step tries every child of that name and returns the first full match.
    virtual VD_xml_node* search_path(const wchar_t* path) = 0;
    virtual VD_xml_node* get_parent() = 0;
    // Adds a child named as `source` to `new_parent` with the source's value and attributes.
    virtual VD_xml_node* copy_node(VD_xml_node* source, VD_xml_node* new_parent) = 0;
    // Deep copies of the children of `source` (those named `name`, or all) under `target`.
    virtual int copy_children(VD_xml_node* source, VD_xml_node* target, const wchar_t* name) = 0;
    // Destroys the node, its attributes and its subtree.
    virtual void destroy() = 0;
    virtual bool same_attributes(VD_xml_node* other) = 0;
    virtual bool differs(VD_xml_node* other) = 0;
    // same_attributes here and, pairwise in order, for all children; values are not compared.
    virtual bool same_tree(VD_xml_node* other) = 0;
    // The value with the XML entities applied.
    virtual void get_value_xml(VD_string& out) = 0;
    // The next sibling after this node among those named `name`, or among all when `name` is null; null
    // when there is none. With get_child(0, name) it walks a section in one pass, however many children
    // it has (get_child by a growing index starts from the first child every time).
    virtual VD_xml_node* get_next_sibling(const wchar_t* name) = 0;

protected:
    ~VD_xml_node() = default;
};

class VD_xml_doc {
public:
    virtual void free_string(wchar_t* text) = 0;
    // Destroys the document object and its tree.
    virtual void release() = 0;
    virtual void clear() = 0;
    // A new root "?xml" with version = "1.0"; the name is not used.
    virtual int create(const wchar_t* name = nullptr) = 0;
    virtual int load_string(const wchar_t* text) = 0;
    virtual int load_file(const wchar_t* path) = 0;
    virtual int load_handle(HANDLE file) = 0;
    // New text: U+FEFF followed by the serialised tree.
    virtual wchar_t* save_string() = 0;
    virtual int save_file(const wchar_t* path) = 0;
    virtual int save_handle(HANDLE file) = 0;
    virtual VD_xml_node* get_root() = 0;
    // Re-creates `target` and copies every child subtree of the source's root under it.
    virtual int copy(VD_xml_doc* source, VD_xml_doc* target) = 0;
    virtual ~VD_xml_doc() = default;
};

// A new, empty document (no root), or null when no memory is left. End its life with release().
VD_xml_doc* create_xml_doc();
