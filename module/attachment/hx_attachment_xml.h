#pragma once
// Small helpers for the attachment code over the XML model: owners for documents and detached nodes, and
// element lookups that read as the format does.
#include "vd_xml.h"
#include "vdxml_text.h"

#include <memory>

namespace hx_attachment_xml {

struct doc_release {
    void operator()(VD_xml_doc* doc) const noexcept {
        if (doc) doc->release();
    }
};
using doc_ptr = std::unique_ptr<VD_xml_doc, doc_release>;

struct node_destroy {
    void operator()(VD_xml_node* node) const noexcept {
        if (node) node->destroy();
    }
};
// A node taken out of its document.
using node_ptr = std::unique_ptr<VD_xml_node, node_destroy>;

// Whether a node has this name, compared as the model's own lookups compare names.
inline bool is_named(VD_xml_node* node, const wchar_t* name) {
    return node && vdxml::same_name(node->get_name(), name);
}

// The first child named `name`, or null (also for a null parent).
inline VD_xml_node* child(VD_xml_node* parent, const wchar_t* name) {
    return parent ? parent->get_child(0, name) : nullptr;
}

// The top-level element named `name` of a document (a child of its declaration), or null.
inline VD_xml_node* top(VD_xml_doc* doc, const wchar_t* name) { return doc ? child(doc->get_root(), name) : nullptr; }

// Removes and destroys every child named `name`.
inline void remove_children(VD_xml_node* parent, const wchar_t* name) {
    while (VD_xml_node* old = child(parent, name)) {
        parent->remove_child(old);
        old->destroy();
    }
}

}  // namespace hx_attachment_xml
