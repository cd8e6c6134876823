/*
 * Builds an attachment: an XML document holding one source file, compressed and encrypted under a
 * random session key, and that session key wrapped once per key id the caller gives. The
 * constructor makes the key and two documents and records success in flags rather than throwing.
 * add_protection_keys fills the header document and set_file records the source's size, key id and
 * tags; both come before serialize, which copies the header into the attachment document and adds
 * the body. The sealed bytes stay outside the XML in body_, with a token in their place until save
 * writes the file.
 */
#include "hx_attachment_factory.h"

#include "crypto_lib.h"
#include "hx_attachment_body.h"
#include "hx_attachment_format.h"
#include "hx_attachment_output.h"
#include "hx_core_com.h"
#include "hx_encryption.h"
#include "hx_attachment_tags.h"
#include "vd_file_type.h"
#include "vd_handle.h"
#include "vd_new_file.h"
#include "vd_language.h"
#include "vd_trace.h"

#include <rpc.h>

#include <cstring>

namespace af = hx_attachment_format;
using hx_attachment_xml::child;
using hx_attachment_xml::remove_children;

namespace {

constexpr UINT k_session_key_failure_text = 350;
constexpr UINT k_session_key_failure_caption = 351;

VD_string base64_text(const unsigned char* bytes, size_t count) {
    return VD_string(bytes, count, VD_string::encoding_base64);
}

// Traces why a step stopped (a message line, or an enter line where the trace has one); false, for the
// step to return.
template <typename... Args>
bool fail(const wchar_t* name, const wchar_t* message, Args... args) {
    VD_trace::message(name, message, args...);
    return false;
}
bool fail_entry(const wchar_t* name, const wchar_t* message) {
    VD_trace::enter(name, 0, message);
    return false;
}

// A source mapped read-only in full.
class source_view {
public:
    // Each step needs the handle made before it, and a failure leaves the earlier ones to the
    // members. Sharing only reads keeps other programs from opening the file for writing while it
    // is mapped. A file of 0 bytes fails at the mapping, so the caller has to deal with that size
    // itself.
    bool open(const wchar_t* path) {
        file_.reset(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
        if (!file_) return false;
        mapping_.reset(CreateFileMappingW(file_.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
        if (!mapping_) return false;
        view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 0));
        return view_.valid();
    }
    const unsigned char* data() const { return static_cast<const unsigned char*>(view_.get()); }

private:
    // Members are destroyed in reverse order, so the view goes first, then the mapping, then the
    // file. Pointers from data() end with this object.
    vd::unique_file file_;
    vd::unique_handle mapping_;
    vd::unique_view view_;
};

// Text that cannot occur in a document by chance: it holds the body's place until the file is written.
std::wstring make_body_token() {
    UUID id{};
    UuidCreate(&id);
    return std::wstring(L"QxBody") + VD_guid(id).get_string();
}

}  // namespace

HX_attachment_factory::HX_attachment_factory() {
    generate_session_key();
    create_documents();
}

HX_attachment_factory::~HX_attachment_factory() = default;

void HX_attachment_factory::generate_session_key() {
    static constexpr wchar_t name[] = L"HX_attachment_factory::generate_session_key";
    VD_trace::enter(name);
    HRESULT hr;
    {
        // The inner scope ends the core object before the failure path below, where a message box
        // can hold this thread for as long as the user leaves it open.
        HX_core_com core(1);
        hr = core.get_random_number(session_key_.data());
    }
    // Only S_OK counts as a key. Another success code, such as S_FALSE, is treated as a failure
    // too.
    if (hr != S_OK) {
        session_key_.clear();
        VD_trace::message(name, L"Unable to create session key!\n");
        wchar_t* text = load_string(k_session_key_failure_text);
        wchar_t* caption = load_string(k_session_key_failure_caption);
        // A text that could not be loaded is shown as an empty one, so the user still gets the
        // error box.
        MessageBoxW(nullptr, text ? text : L"", caption ? caption : L"",
                    MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
        VD_string::wipe_and_free(text);
        VD_string::wipe_and_free(caption);
        session_key_ready_ = false;
        return;
    }
    // This id names the session key inside the document: add_protection_keys writes it as the
    // keyid of both the info and the data element of every wrapped copy.
    UUID id{};
    UuidCreate(&id);
    session_key_id_ = VD_guid(id);
    session_key_ready_ = true;
}

void HX_attachment_factory::create_documents() {
    static constexpr wchar_t name[] = L"HX_attachment_factory::create_documents";
    VD_trace::enter(name);
    // The flag is lowered first and raised only after both documents exist and are created, so
    // each early return below leaves the factory marked as not ready.
    documents_ready_ = false;
    header_document_.reset(create_xml_doc());
    if (!header_document_) return VD_trace::message(name, L"Unable to allocate header document!\n");
    if (!header_document_->create()) return VD_trace::message(name, L"Unable to create header document!\n");
    attachment_document_.reset(create_xml_doc());
    if (!attachment_document_) return VD_trace::message(name, L"Unable to allocate attachment document!\n");
    if (!attachment_document_->create()) return VD_trace::message(name, L"Unable to create attachment document!\n");
    documents_ready_ = true;
}

// Encrypts a copy of the session key in place, leaving session_key_ itself plain for sealing the
// body. The block is af::k_wrapped_key_bytes long, but only af::k_session_key_bytes are handed
// over as input; the base64 text covers the whole block. On failure secret_text stays as it was.
bool HX_attachment_factory::wrap_session_key(const HX_key_id& key, VD_string& secret_text) {
    unsigned char block[af::k_wrapped_key_bytes] = {};
    const vd::zero_scope zero_block(block);
    std::memcpy(block, session_key_.data(), af::k_session_key_bytes);
    const bool ok = HX_encryption::encrypt_buffer(key, block, af::k_session_key_bytes);
    if (ok) secret_text = base64_text(block, sizeof block);
    return ok;
}

// Writes one key element per id, each holding the same session key encrypted under a different
// protecting key, so that any one of those keys is enough to recover it. An empty list gives an
// empty keys element and true. After false the element may hold only some of the ids.
bool HX_attachment_factory::add_protection_keys(const std::vector<HX_key_id>& keys) {
    static constexpr wchar_t name[] = L"HX_attachment_factory::add_protection_keys";
    VD_trace::enter(name);
    if (!session_key_ready_) return fail(name, L"Session key is missing!\n");
    if (!documents_ready_) return fail(name, L"XML documents are missing!\n");
    VD_xml_node* root = header_document_->get_root();
    VD_xml_node* header = child(root, af::k_header);
    if (!header) header = root ? root->add_child(af::k_header) : nullptr;
    if (!header) return fail(name, L"Unable to create header node!\n");
    // Keys from an earlier call are dropped, so a new list replaces the old one instead of adding
    // to it.
    remove_children(header, af::k_keys);
    VD_xml_node* keys_node = header->add_child(af::k_keys);
    if (!keys_node) return fail(name, L"Unable to create a keys node!\n");

    // The pointer belongs to session_key_id_, which must not change while the loop uses it.
    const wchar_t* session_id = session_key_id_.get_string();
    for (const HX_key_id& key : keys) {
        GUID guid{};
        key.get_guid(&guid);
        const VD_guid key_guid(guid);
        VD_xml_node* key_node = keys_node->add_child(af::k_key);
        if (!key_node) return fail(name, L"Unable to create key node!\n");
        VD_xml_node* info = key_node->add_child(af::k_key_info);
        if (!info) return fail(name, L"Unable to create key info node!\n");
        info->set_attribute(af::k_keyid, session_id);
        info->set_attribute(af::k_algorithm, af::k_algorithm_value);
        info->set_attribute(af::k_strength, af::k_strength_text);
        VD_xml_node* name_node = info->add_child(af::k_name);
        if (!name_node) return fail(name, L"Unable to create name node!\n");
        name_node->set_value(af::k_session_name);
        VD_xml_node* data = key_node->add_child(af::k_key_data);
        if (!data) return fail(name, L"Unable to create key data node!\n");
        data->set_attribute(af::k_keyid, session_id);
        data->set_attribute(af::k_public, af::k_false);
        data->set_attribute(af::k_dataformat, af::k_base64);
        VD_xml_node* encryption = data->add_child(af::k_encryption);
        if (!encryption) return fail(name, L"Unable to create encryption node!\n");
        // Two ids meet in this element: keyid names the session key that is wrapped, while the
        // encryption value names the protecting key a reader needs to unwrap it.
        encryption->set_value(key_guid.get_string());
        VD_xml_node* secret = data->add_child(af::k_secret);
        if (!secret) return fail(name, L"Unable to create secret node!\n");
        VD_string secret_text;
        if (!wrap_session_key(key, secret_text))
            return fail(name, L"Unable to encrypt session key with key id: '%s'\n", key_guid.get_string());
        secret->set_value(secret_text.get_string());
    }
    return true;
}

// Gathers what serialize needs to know about the source, but reads none of its content. The path
// and size are stored last, once the file has proved to be readable and small enough.
bool HX_attachment_factory::set_file(const VD_path& source) {
    static constexpr wchar_t name[] = L"HX_attachment_factory::set_file";
    VD_trace::enter(name, 0, L"%s", source.get_string());
    if (!source.exists()) return fail_entry(name, L"File could not be found!\n");
    // A device name passes the attribute test of a file; its handle tells it apart.
    if (!source.is_file() || vd::kind_of(source.get_string()) == vd::opened_kind::device)
        return fail_entry(name, L"Path is not a file!\n");

    GUID original{};
    const HX_key_id file_key = HX_encryption::get_file_key(source);
    // A source without a key id, or with an all-zero one, is recorded under the fixed
    // k_no_original_key, so the original element always has a keyid to write.
    original_key_id_ = (file_key.get_guid(&original) && VD_guid(original) != GUID{}) ? VD_guid(original)
                                                                                      : VD_guid(af::k_no_original_key);
    tags_.clear();
    tag_count_ = 0;
    // tag_count_ is a number of bytes, not of tags: it is the size of tags_ when the lookup
    // answers 0, otherwise 0.
    tag_count_ = hx_attachment_tags::get(source.get_string(), tags_) == 0
                     ? static_cast<std::uint32_t>(tags_.size())
                     : 0;
    // A failed lookup may have left bytes behind. Clearing them keeps tags_ and tag_count_ in
    // step, as serialize tests the count but encodes the vector.
    if (!tag_count_) tags_.clear();

    // This open shows early that the source can be read, and fails when another program holds it
    // open for writing. The handle serves only for the size and is closed again; serialize_file
    // opens the file anew.
    vd::unique_file file(CreateFileW(source.get_string(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return fail(name, L"Unable to open file!\n");
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return fail(name, L"Unable to open file!\n");
    file.reset();
    // The test takes the full 64-bit size, before the cast below. Cast first, a file of 4294967306
    // bytes would pass as one of 10 bytes.
    if (!af::source_size_fits(static_cast<std::uint64_t>(size.QuadPart)))
        return fail(name, L"File is too large for attachments!\n");
    source_size_ = static_cast<std::uint32_t>(size.QuadPart);
    source_path_ = source;
    return true;
}

// Fills body_ with the sealed block and gives the secret element only a token. Both are cleared
// first, so a failure leaves no body from an earlier file.
bool HX_attachment_factory::serialize_file(VD_xml_node* secret) {
    static constexpr wchar_t name[] = L"HX_attachment_factory::serialize_file";
    VD_trace::enter(name);
    body_.clear();
    body_token_.clear();
    if (!secret) return false;
    bool sealed;
    if (source_size_ == 0) {
        // An empty file cannot be mapped; its block is all zeros.
        sealed = hx_attachment_body::seal(nullptr, 0, session_key_.data(), body_);
    } else {
        // The view must outlive the seal call, which reads straight from the mapped pages. It is
        // released at the end of this block, before the output file is created.
        source_view view;
        if (!view.open(source_path_.get_string())) return false;
        sealed = hx_attachment_body::seal(view.data(), source_size_, session_key_.data(), body_);
    }
    if (!sealed) return false;
    // With the short token as its value, the document never has to hold the whole body as text. A
    // new token is made for each file, and save passes it on with body_ so that the writer can
    // find the place.
    body_token_ = make_body_token();
    secret->set_value(body_token_.c_str());
    return true;
}

// Builds the attachment element in the order header, body, then saves it and sets the tags on the
// new file. The header comes from add_protection_keys and the source details from set_file. The
// result is false if any step up to the save fails; tags that cannot be set on the output do not
// change it.
bool HX_attachment_factory::serialize(const VD_path& wanted, VD_path* written) {
    static constexpr wchar_t name[] = L"HX_attachment_factory::serialize";
    VD_trace::enter(name, 0, L"%s", wanted.get_string());
    if (!is_usable()) return fail(name, L"XML documents are missing!\n");
    VD_xml_node* root = attachment_document_->get_root();
    VD_xml_node* attachment = child(root, af::k_attachment);
    // A later call on the same factory finds the element already there and reuses it, so the
    // version is set only once.
    if (!attachment) {
        attachment = root ? root->add_child(af::k_attachment) : nullptr;
        if (!attachment) return fail(name, L"Unable to create attachment node!\n");
        attachment->set_attribute(af::k_version, af::k_version_value);
    }

    // Header first: readers recognise the file by its first characters.
    remove_children(attachment, af::k_header);
    remove_children(attachment, af::k_body);
    VD_xml_node* header_root = header_document_->get_root();
    if (!header_root || !header_root->copy_children(header_root, attachment, nullptr))
        return fail(name, L"Failed to copy new header!\n");
    // The original element is added to the copy, not to the header document, which therefore holds
    // nothing about a particular file and can serve the next one unchanged.
    VD_xml_node* header = child(attachment, af::k_header);
    if (!header) return fail(name, L"Failed to copy new header!\n");

    VD_xml_node* original = header->add_child(af::k_original);
    if (!original) return fail(name, L"Unable to add original information!\n");
    original->set_attribute(af::k_keyid, original_key_id_.get_string());
    // Only the file name is stored; the folder the source came from does not go into the document.
    original->set_attribute(af::k_filename, source_path_.get_file_name().get_string());
    bool fips = false;
    if (!Crypto_lib::get_fips_mode(fips)) return fail(name, L"Failed to get the fips mode of orma\n");
    original->set_attribute(af::k_fipsmode, fips ? af::k_true : af::k_false);

    VD_xml_node* body = attachment->add_child(af::k_body);
    if (!body) return fail(name, L"Unable to create body node!\n");
    wchar_t size_text[16];
    af::format_size(source_size_, size_text);
    // This is the source's size before compression, which inflating needs as its exact byte count.
    // A source of 1000 bytes whose stream takes 400 has a block of 400 + 31 = 431 bytes, yet the
    // attribute still stands for 1000.
    body->set_attribute(af::k_size, size_text);
    body->set_attribute(af::k_compression, af::k_zlib);
    body->set_attribute(af::k_dataformat, af::k_base64);
    VD_xml_node* secret = body->add_child(af::k_secret);
    if (!secret) return fail(name, L"Unable to create the secret node!\n");
    if (!serialize_file(secret)) return fail(name, L"Unable to serialize file!\n");
    // The tags travel twice: here as base64 inside the document, and further down on the output
    // file itself.
    if (tag_count_) {
        VD_xml_node* extended = body->add_child(af::k_extended_attributes);
        if (!extended) return fail(name, L"Unable to create ExtendedAttributes node!\n");
        extended->set_value(base64_text(tags_.data(), tags_.size()).get_string());
    }

    VD_path output;
    const bool saved = save(wanted, output);
    // The sealed block is dropped before the result is looked at, so it goes on failure as well.
    body_.clear();
    if (!saved) return fail(name, L"Unable to save attachment to file!\n");

    if (tag_count_) {
        // The tags are set by path, so the file must already be finished and kept. The path is the
        // one save answered, which can differ from the wanted one. A failure is only traced, since
        // the document carries the tags too.
        const HRESULT status = hx_attachment_tags::set(output.get_string(), tags_.data(), tag_count_);
        if (status == 0)
            VD_trace::message(name, L"Successfully wrote %d bytes of WQTA tags to file: %s\n", tag_count_,
                              output.get_string());
        else
            VD_trace::message(name, L"Failed to write WQTA tags to file: %s %08X\n", output.get_string(), status);
    }
    if (written) *written = output;
    return true;
}

// Turns the document into text and writes it with the body into a new file. output is set only on
// success.
bool HX_attachment_factory::save(const VD_path& wanted, VD_path& output) {
    wchar_t* text = attachment_document_->save_string();
    if (!text) return false;
    // The name is taken only as the file is created, never by opening what is there: a file that took
    // the name while the body was sealed stays as it is and the attachment gets the next free name.
    VD_new_file file;
    // Writing is tried only when the file was created. Other programs may read it meanwhile but
    // not write to it, and DELETE is the right a handle needs to remove its own file.
    const bool ok = file.create(wanted, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ) &&
                    hx_attachment_output::write(file.get(), text, body_token_.c_str(), body_.data(), body_.size());
    // The writer reads from this text, so it is freed only afterwards, and before the early return
    // so that both outcomes release it.
    attachment_document_->free_string(text);
    if (!ok) return false;  // the half-written file is this call's own and goes with it
    output = file.path();
    // This comes last: until here the file is still provisional and would go with the local
    // object.
    file.keep();
    return true;
}
