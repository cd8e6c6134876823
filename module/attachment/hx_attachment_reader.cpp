#include "hx_attachment_reader.h"

#include "crypto_lib.h"
#include "hx_attachment_body.h"
#include "hx_attachment_format.h"
#include "hx_attachment_loader.h"
#include "hx_attachment_xml.h"
#include "hx_driver_key.h"
#include "hx_driver_names.h"
#include "hx_encryption.h"
#include "hx_files.h"
#include "hx_paced_writer.h"
#include "hx_attachment_tags.h"
#include "vd_guid.h"
#include "vd_new_file.h"
#include "vd_trace.h"

#include <zlib.h>

#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

namespace af = hx_attachment_format;
using hx_attachment_xml::child;

namespace {

constexpr wchar_t k_name[] = L"HX_attachment_reader::deserialize";

HX_key_id key_id_of(const GUID& guid) {
    HX_key_id id;
    id.set_guid(guid);
    return id;
}

bool user_has_key(const HX_encryption_keys& keys, const GUID& guid) {
    for (const HX_encryption_key& key : keys) {
        GUID g{};
        if (key.get_key_guid(&g) && IsEqualGUID(g, guid)) return true;
    }
    return false;
}

// A stored name must not choose how the output is opened: the driver's view markers are refused.
using hx_driver_names::is_view_marker;

// The last component of a stored file name, or empty when it cannot name a file of the output folder:
// empty, "." or "..", characters that file names cannot hold, a driver view marker, a trailing dot or
// blank, a device name.
VD_string output_name(const wchar_t* stored) {
    const wchar_t* name = stored;
    for (const wchar_t* p = stored; *p; ++p)
        if (*p == L'\\' || *p == L'/') name = p + 1;
    const size_t n = wcslen(name);
    if (n == 0 || wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) return VD_string(L"");
    for (const wchar_t* p = name; *p; ++p)
        if (*p < 32 || wcschr(L"<>:\"|?*", *p) || is_view_marker(*p)) return VD_string(L"");
    if (name[n - 1] == L'.' || name[n - 1] == L' ') return VD_string(L"");
    // "CON", "nul.txt", "COM1.tar.gz": the part before the first dot names a device.
    size_t stem = 0;
    while (name[stem] && name[stem] != L'.') ++stem;
    while (stem && name[stem - 1] == L' ') --stem;
    static const wchar_t* const devices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* device : devices)
        if (wcslen(device) == stem && _wcsnicmp(name, device, stem) == 0) return VD_string(L"");
    if (stem == 4 && (_wcsnicmp(name, L"COM", 3) == 0 || _wcsnicmp(name, L"LPT", 3) == 0) &&
        ((name[3] >= L'0' && name[3] <= L'9') || name[3] == 0xB9 || name[3] == 0xB2 || name[3] == 0xB3))
        return VD_string(L"");
    return VD_string(name);
}

struct candidate {
    GUID protecting{};
    HX_byte_buffer secret;
};

// Traces why a step stopped; false, for the step to return.
bool stop(const wchar_t* message) {
    VD_trace::message(k_name, message);
    return false;
}

}  // namespace

// The state of one deserialize: its steps in order, what they found, what the run created on disk and
// what it must undo on every way out. Each step traces why it stops and answers false.
class HX_attachment_reader::extraction {
public:
    extraction(const HX_attachment_reader& reader, const VD_path& folder)
        : reader_(reader), driver_(reader.driver_.get()), folder_(folder) {}
    ~extraction() {
        if (created_ && !kept_) {
            output_file_.reset();
            DeleteFileW(output_.get_string());
        }
        if (keyed_creation_) driver_->end_keyed_creation();
    }
    extraction(const extraction&) = delete;
    extraction& operator=(const extraction&) = delete;

    bool load();
    bool check_header();
    bool collect_candidates();
    bool find_body();
    bool unwrap();
    bool open_body();
    bool create_output();
    bool empty() const { return size_ == 0; }
    bool size_output();
    void write_tags();
    bool inflate();

    // The output is complete: it stays, and its path becomes the reader's.
    const VD_path* keep(VD_path& reader_output) {
        kept_ = true;
        reader_output = output_;
        return &reader_output;
    }

private:
    const HX_attachment_reader& reader_;
    HX_driver_library_i* driver_;
    const VD_path& folder_;

    HX_attachment_loader loader_;
    hx_attachment_xml::doc_ptr doc_;
    VD_xml_node* attachment_ = nullptr;
    VD_xml_node* header_ = nullptr;
    VD_string name_;
    const wchar_t* fips_text_ = L"";
    VD_guid original_key_;
    bool has_original_ = false;
    std::vector<candidate> candidates_;
    const candidate* unwrapped_ = nullptr;
    std::uint32_t size_ = 0;
    VD_xml_node* body_secret_ = nullptr;
    VD_xml_node* extended_ = nullptr;
    HX_byte_buffer data_;

    bool keyed_creation_ = false;
    bool created_ = false;
    bool kept_ = false;
    VD_path output_;
    vd::unique_file output_file_;
    vd::secret_array<unsigned char, 32> session_key_;
};

HX_attachment_reader::HX_attachment_reader() : core_(0) {
    VD_trace::enter(L"HX_attachment_reader::HX_attachment_reader");
    const HRESULT hr = CoCreateInstance(CLSID_HX_driver_library, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_HX_driver_library_i, driver_.put_void());
    if (FAILED(hr)) {
        driver_.reset();
        VD_trace::error(L"HX_attachment_reader::HX_attachment_reader", hr);
    }
    HX_encryption_keys* keys = nullptr;
    if (core_.get_keys(&keys) == S_OK && keys) user_keys_ = *keys;
    delete keys;
}

HX_attachment_reader::~HX_attachment_reader() = default;

bool HX_attachment_reader::set_file(const VD_path& attachment) {
    VD_trace::enter(L"HX_attachment_reader::set_file", 0, L"%s", attachment.get_string());
    attachment_path_ = attachment;
    return attachment_path_.exists();
}

const VD_path* HX_attachment_reader::deserialize(const wchar_t* output_folder) {
    VD_trace::enter(k_name);
    auto fail = [](const wchar_t* message) -> const VD_path* {
        VD_trace::message(k_name, message);
        return nullptr;
    };
    try {
        if (!driver_) return fail(L"Driver is not available!\n");
        const VD_path folder(output_folder ? output_folder : L"");
        if (!folder.exists() || folder.is_file()) return fail(L"Input path is not an existing folder!\n");

        extraction run(*this, folder);
        if (!run.load() || !run.check_header() || !run.collect_candidates() || !run.find_body() || !run.unwrap() ||
            !run.open_body() || !run.create_output())
            return nullptr;
        // An empty file: nothing to size, tag or inflate.
        if (run.empty()) return run.keep(output_path_);
        if (!run.size_output()) return nullptr;
        run.write_tags();
        if (!run.inflate()) return nullptr;
        return run.keep(output_path_);
    } catch (const std::bad_alloc&) {
        return fail(L"Not enough memory for the attachment!\n");
    }
}

// The document, with its long Base64 texts held aside by the loader.
bool HX_attachment_reader::extraction::load() {
    doc_.reset(create_xml_doc());
    vd::unique_file file(CreateFileW(reader_.attachment_path_.get_string(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    bool loaded = false;
    if (file && doc_) {
        switch (loader_.read(file.get())) {
        case HX_attachment_loader::result::wide: loaded = doc_->load_string(loader_.text()) != 0; break;
        case HX_attachment_loader::result::narrow: loaded = doc_->load_handle(file.get()) != 0; break;
        case HX_attachment_loader::result::failed: break;
        }
    }
    if (!loaded) return stop(L"Error in file format!\n");
    return true;
}

// Version, the original file's name, the FIPS mode it was made in, and the original key, which the user
// must hold unless explicit encryption is allowed.
bool HX_attachment_reader::extraction::check_header() {
    attachment_ = hx_attachment_xml::top(doc_.get(), af::k_attachment);
    if (!attachment_) return stop(L"Unable to find an attachment node!\n");
    if (wcscmp(attachment_->get_attribute_value(af::k_version), af::k_version_value) != 0)
        return stop(L"Version differs from 1.0!\n");
    header_ = child(attachment_, af::k_header);
    if (!header_) return stop(L"Header is missing!\n");
    VD_xml_node* original = child(header_, af::k_original);
    if (!original) return stop(L"Original node is missing!\n");
    name_ = output_name(original->get_attribute_value(af::k_filename));
    if (name_.is_empty()) return stop(L"Original file name information is missing!\n");

    fips_text_ = original->get_attribute_value(af::k_fipsmode);
    const bool attachment_fips = wcscmp(fips_text_, af::k_true) == 0;
    bool fips = false;
    if (!Crypto_lib::get_fips_mode(fips)) return stop(L"Failed to get the fips mode of orma \n");
    if (fips != attachment_fips) return stop(L"Files encrypted in defferent modes \n");

    original_key_ = VD_guid(original->get_attribute_value(af::k_keyid));
    if (original_key_.is_null()) return stop(L"Original key id information is missing!\n");
    has_original_ = !IsEqualGUID(original_key_, af::k_no_original_key);
    if (has_original_) {
        BOOL allowed = FALSE;
        const bool explicit_ok = HX_core_com(0).get_policy_value(L"allow_explicit_encrypt", &allowed) == S_OK &&
                                 allowed;
        if (!explicit_ok && !user_has_key(reader_.user_keys_, original_key_))
            return stop(L"Original key must be present but is missing!\n");
    }
    return true;
}

// The session keys wrapped under a key of the user, from well-formed Key elements.
bool HX_attachment_reader::extraction::collect_candidates() {
    VD_xml_node* keys = child(header_, af::k_keys);
    if (!keys) return stop(L"Keys are missing!\n");
    // The Key elements in their order, each child taken off Keys once looked at (the document is this
    // extraction's own): a list of any length costs one pass, not one walk per element.
    while (VD_xml_node* key = keys->get_child(0, nullptr)) {
        keys->remove_child(key);
        const hx_attachment_xml::node_ptr owned(key);
        if (!hx_attachment_xml::is_named(key, af::k_key)) continue;
        VD_xml_node* info = child(key, af::k_key_info);
        VD_xml_node* data = child(key, af::k_key_data);
        if (!info || !data || !child(info, af::k_name)) continue;
        VD_xml_node* encryption = child(data, af::k_encryption);
        VD_xml_node* secret = child(data, af::k_secret);
        if (!encryption || !secret) continue;
        if (VD_guid(info->get_attribute_value(af::k_keyid)).is_null()) continue;
        const VD_guid protecting(encryption->get_value());
        if (!user_has_key(reader_.user_keys_, protecting)) continue;
        long long strength = 0;
        if (!af::parse_decimal(info->get_attribute_value(af::k_strength), strength) ||
            strength != af::k_strength_value)
            continue;
        if (wcscmp(info->get_attribute_value(af::k_algorithm), af::k_algorithm_value) != 0) continue;
        HX_byte_buffer bytes = loader_.take_bytes(secret->get_value());
        if (bytes.empty()) continue;
        candidates_.push_back(candidate{protecting, std::move(bytes)});
    }
    if (candidates_.empty()) return stop(L"Unable to find any viable session keys!\n");
    return true;
}

// The Body element: its size, its encrypted data and its tags.
bool HX_attachment_reader::extraction::find_body() {
    VD_xml_node* body = child(attachment_, af::k_body);
    if (!body) return stop(L"Body node with attachment is missing!\n");
    size_ = af::parse_size(body->get_attribute_value(af::k_size));
    body_secret_ = child(body, af::k_secret);
    if (!body_secret_) return stop(L"Data from attachment is missing!\n");
    extended_ = child(body, af::k_extended_attributes);
    return true;
}

// The session key: candidates whose key the driver holds first, then the rest.
bool HX_attachment_reader::extraction::unwrap() {
    for (int pass = 0; pass < 2 && !unwrapped_; ++pass) {
        for (const candidate& c : candidates_) {
            if (pass == 0 && driver_->is_key_available(&c.protecting, 0, 0) != 0) continue;
            if (c.secret.size() != af::k_wrapped_key_bytes) continue;
            std::memcpy(session_key_.data(), c.secret.data(), af::k_session_key_bytes);
            if (HX_encryption::decrypt_buffer(key_id_of(c.protecting), session_key_.data(), af::k_session_key_bytes)) {
                unwrapped_ = &c;
                break;
            }
        }
    }
    if (!unwrapped_) return stop(L"Unable to decode any session key!\n");
    return true;
}

// The body decrypted with the session key, which is wiped at once.
bool HX_attachment_reader::extraction::open_body() {
    data_ = loader_.take_bytes(body_secret_->get_value());
    const bool opened = hx_attachment_body::open(data_, session_key_.data(), fips_text_[0] ? 0 : af::k_legacy_chunk);
    session_key_.clear();
    if (!opened) return stop(L"Unable to decrypt the decoded data using the session key!\n");
    // A body too short to hold a stream, or one whose size its stream could never inflate to, is damaged:
    // nothing is created for it.
    if (size_ != 0 && (!af::body_length_plausible(data_.size()) ||
                       size_ > af::max_inflated_length(data_.size() - af::k_body_slack)))
        return stop(L"Data from attachment is damaged!\n");
    return true;
}

// A new file of the folder under an unused name, created under the original key when the user holds it
// (else the key that unwrapped the session key).
bool HX_attachment_reader::extraction::create_output() {
    VD_path target(folder_);
    target.append_component(name_.get_string());
    if (target.make_unique().is_empty()) {
        VD_trace::message(k_name, L"Unable to create the output file: '%s'\n", target.get_string());
        return false;
    }

    if (has_original_) {
        VD_path place(folder_);
        if (place.is_root() && place.get_string()[place.length() - 1] != L'\\') place.append(L"\\");
        VD_path resolved;
        HX_files::resolve_reparse_point(place, 0, resolved);
        HX_key_id protection;
        if (user_has_key(reader_.user_keys_, original_key_)) {
            VD_trace::message(k_name, L"Using original key for protection.\n");
            protection = key_id_of(original_key_);
        } else {
            VD_trace::message(k_name, L"Using protection key for protection.\n");
            protection = key_id_of(unwrapped_->protecting);
        }
        const HX_key_id_record record = hx_driver_key::view(protection);
        driver_->begin_keyed_creation(resolved.get_string(), &record, 0);
    }
    keyed_creation_ = true;  // ended on every way out, also when none was started

    // A new file only: a name taken meanwhile is never opened and overwritten, the next free one is used.
    VD_new_file created;
    if (!created.create(target, GENERIC_READ | GENERIC_WRITE, 0)) {
        VD_trace::message(k_name, L"Unable to create the output file: '%s'\n", target.get_string());
        return false;
    }
    output_ = created.path();
    output_file_ = created.release();
    created_ = true;
    if (empty()) output_file_.reset();
    return true;
}

// The output given its final size before the tags and the content.
bool HX_attachment_reader::extraction::size_output() {
    // The space is reserved first where the file system can (Wine: fallocate): a volume too full for the
    // file says so here, before anything is inflated. Setting the end alone allocates nothing on many
    // file systems; the writes below then meet the full disk, and fail as cleanly.
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = size_;
    if (!SetFileInformationByHandle(output_file_.get(), FileAllocationInfo, &allocation, sizeof allocation) &&
        GetLastError() == ERROR_DISK_FULL)
        return stop(L"Not enough space for the output file!\n");
    LARGE_INTEGER end{};
    end.QuadPart = size_;
    LARGE_INTEGER at{};
    if (!SetFilePointerEx(output_file_.get(), end, &at, FILE_BEGIN) || !SetEndOfFile(output_file_.get()) ||
        at.QuadPart != end.QuadPart)
        return stop(L"Unable to set end of file for output file!\n");
    output_file_.reset();
    return true;
}

// The DLP tags the attachment carries, given to the output; a failure is traced and does not stop.
void HX_attachment_reader::extraction::write_tags() {
    if (!extended_) return;
    HX_byte_buffer tags = loader_.take_bytes(extended_->get_value());
    HRESULT status = 0;
    if (!tags.empty()) status = hx_attachment_tags::set(output_.get_string(), tags.data(), tags.size());
    if (status == 0)
        VD_trace::message(k_name, L"Successfully wrote %d bytes of ea to file %s\n", static_cast<int>(tags.size()),
                          output_.get_string());
    else
        VD_trace::message(k_name, L"Failed to write %d bytes of ea to file %s: %08X\n", static_cast<int>(tags.size()),
                          output_.get_string(), status);
}

// The body inflated into the output through ordinary writes. Not through a writable mapping: a page the
// file system cannot back (a full disk, a volume that went away) would fault in the host's code instead
// of failing a call.
bool HX_attachment_reader::extraction::inflate() {
    vd::unique_file file(CreateFileW(output_.get_string(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        VD_trace::message(k_name, L"Unable to create the output file: '%s'\n", output_.get_string());
        return false;
    }
    HX_paced_writer paced(file.get());
    const hx_attachment_body::sink write = [&paced](const unsigned char* bytes, size_t count) {
        return paced.write(bytes, count);
    };
    std::uint64_t produced = 0;
    const int zres = hx_attachment_body::inflate(data_, size_, write, produced);
    data_.clear();
    if (zres == Z_ERRNO) {
        VD_trace::last_error(k_name);
        return stop(L"Unable to write the output file!\n");
    }
    if (zres != Z_OK) {
        VD_trace::message(k_name, L"Failed to uncompress the data to output file! zres=%d\n", zres);
        return false;
    }
    return true;
}
