#pragma once
// A document loaded from text for the duration of a test.
#include "vd_xml.h"

#include <gtest/gtest.h>

#include <string>

class xml_text {
public:
    explicit xml_text(const wchar_t* text) : doc_(create_xml_doc()) {
        EXPECT_EQ(1, doc_->load_string(text)) << "fixture does not parse";
    }
    ~xml_text() { doc_->release(); }
    xml_text(const xml_text&) = delete;
    xml_text& operator=(const xml_text&) = delete;

    // The first element of the text.
    VD_xml_node* top() const { return doc_->get_root()->get_child(0, nullptr); }
    VD_xml_doc* doc() const { return doc_; }
    std::wstring saved() const {
        wchar_t* text = doc_->save_string();
        std::wstring out(text);
        doc_->free_string(text);
        return out;
    }

private:
    VD_xml_doc* doc_;
};
