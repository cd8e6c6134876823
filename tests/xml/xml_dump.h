#pragma once
// Helpers of the XML suites: a document owner and a one-line picture of a tree.
#include "vd_xml.h"

#include <memory>
#include <string>

namespace xml_testing {

struct doc_release {
    void operator()(VD_xml_doc* doc) const { doc->release(); }
};
using doc_ptr = std::unique_ptr<VD_xml_doc, doc_release>;

inline doc_ptr new_doc() { return doc_ptr(create_xml_doc()); }

// name[attr=value,...]='value'(child,child) -- the shape the parser produced, in one line.
inline std::wstring dump(VD_xml_node* node) {
    std::wstring out = node->get_name();
    if (node->get_attribute(0, nullptr)) {
        out += L'[';
        for (int i = 0; VD_xml_attrib* a = node->get_attribute(i, nullptr); ++i) {
            if (i) out += L',';
            out += std::wstring(a->get_name()) + L'=' + a->get_value();
        }
        out += L']';
    }
    if (*node->get_value()) out += std::wstring(L"='") + node->get_value() + L'\'';
    if (node->has_children()) {
        out += L'(';
        for (int i = 0; VD_xml_node* c = node->get_child(i, nullptr); ++i) {
            if (i) out += L',';
            out += dump(c);
        }
        out += L')';
    }
    return out;
}

// The whole text save_string produces, without its byte-order mark.
inline std::wstring saved(VD_xml_doc* doc) {
    wchar_t* text = doc->save_string();
    std::wstring out = text[0] == 0xFEFF ? text + 1 : text;
    doc->free_string(text);
    return out;
}

}  // namespace xml_testing
