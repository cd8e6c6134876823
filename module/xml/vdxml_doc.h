#pragma once
// The XML document: one root (the declaration), loading from texts and files, saving in the writer's
// layout as UTF-16 with a byte-order mark.
#include "vd_xml.h"
#include "vdxml_node.h"

class VDXML_parser;

class VDXML_doc final : public VD_xml_doc {
public:
    VDXML_doc() = default;
    ~VDXML_doc() override;
    VDXML_doc(const VDXML_doc&) = delete;
    VDXML_doc& operator=(const VDXML_doc&) = delete;

    void free_string(wchar_t* text) override;
    void release() override { delete this; }
    void clear() override;
    int create(const wchar_t* name = nullptr) override;
    int load_string(const wchar_t* text) override;
    int load_file(const wchar_t* path) override;
    int load_handle(HANDLE file) override;
    wchar_t* save_string() override;
    int save_file(const wchar_t* path) override;
    int save_handle(HANDLE file) override;
    VD_xml_node* get_root() override { return root_; }
    int copy(VD_xml_doc* source, VD_xml_doc* target) override;

private:
    int load_text(const wchar_t* text, size_t count);
    // A text in a buffer of the loader's, which the parser may keep for a large value.
    int load_owned(vd::zeroing_block<wchar_t>& buffer, wchar_t* begin, wchar_t* end);
    int load_parsed(VDXML_parser* parser);

    VDXML_node* root_ = nullptr;
};
