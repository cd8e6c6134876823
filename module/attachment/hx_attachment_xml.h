#pragma once
// Small helpers for the attachment code over the XML model: an owner for documents, and element lookups
// that read as the format does.
#include "vd_xml.h"

#include <memory>

namespace hx_attachment_xml {

struct doc_release {
    void operator()(VD_xml_doc* doc) const noexcept {
        if (doc) doc->release();
    }
};
using doc_ptr = std::unique_ptr<VD_xml_doc, doc_release>;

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
