#pragma once
// Wraps one file into an encrypted attachment document (.vda): a random 256-bit session key encrypts
// the zlib-compressed file; the session key is stored once per protection key, wrapped with that key by
// the encryption service. Use: constructor, add_protection_keys, set_file, serialize.
#include "hx_attachment_xml.h"
#include "hx_byte_buffer.h"
#include "hx_key_id.h"
#include "vd_guid.h"
#include "vd_path.h"

#include <cstdint>
#include <string>
#include <vector>

class HX_attachment_factory {
public:
    // Obtains the session key and creates the two documents; failures only leave the factory unusable.
    HX_attachment_factory();
    virtual ~HX_attachment_factory();
    HX_attachment_factory(const HX_attachment_factory&) = delete;
    HX_attachment_factory& operator=(const HX_attachment_factory&) = delete;

    // Rebuilds the header's Keys: one Key per protection key, in order.
    bool add_protection_keys(const std::vector<HX_key_id>& keys);
    // Checks the source and reads its key, DLP tags and size.
    bool set_file(const VD_path& source);
    // Assembles the attachment document and writes it to a new file: `wanted`, or the next free numbered
    // name beside it when a file has that name by the time it is written; `written`, when given, gets
    // the name written. A failure leaves no file of its own and touches no other.
    bool serialize(const VD_path& wanted, VD_path* written = nullptr);
    // Compresses and encrypts the source into the body block; the element gets the text that stands for
    // the block's Base64 until the file is written.
    bool serialize_file(VD_xml_node* secret);

    bool is_usable() const { return session_key_ready_ && documents_ready_; }

private:
    void generate_session_key();
    void create_documents();
    bool wrap_session_key(const HX_key_id& key, VD_string& secret_text);
    bool save(const VD_path& wanted, VD_path& output);

    VD_guid session_key_id_;
    vd::secret_array<unsigned char, 32> session_key_;
    bool session_key_ready_ = false;
    bool documents_ready_ = false;
    hx_attachment_xml::doc_ptr header_document_;
    hx_attachment_xml::doc_ptr attachment_document_;
    VD_guid original_key_id_;
    std::uint32_t source_size_ = 0;
    VD_path source_path_;
    HX_byte_buffer tags_;
    std::uint32_t tag_count_ = 0;
    // The sealed body between serialize_file and the write, and the text that stands for it.
    HX_byte_buffer body_;
    std::wstring body_token_;
};
