#include "hx_policy.h"

#include "vd_guid.h"
#include "vd_trace.h"
#include "vd_xml.h"

#include <new>

namespace {

const wchar_t k_cloud_reader[] = L"HX_cloud_sync_folder_policy::get_cloud_sync_folder_policy";

VD_xml_node* child(VD_xml_node* node, const wchar_t* name) { return node->get_child(0, name); }

// Duplicates the record behind the pointer and keeps null as null, so a copied holder has the same
// kinds filled as its source but shares no record with it.
template <typename T>
std::unique_ptr<T> copy_of(const std::unique_ptr<T>& p) {
    return p ? std::make_unique<T>(*p) : nullptr;
}

// The list reader shared by both kinds: one record per child of that name, null records skipped, the
// list made at the first record.
template <typename Record, typename Reader>
HX_policies* read_list(VD_xml_node* node, const wchar_t* child_name, Reader read) {
    std::unique_ptr<HX_policies> list;
    if (!node) return nullptr;
    for (VD_xml_node* element = node->get_child(0, child_name); element;
         element = element->get_next_sibling(child_name)) {
        std::unique_ptr<Record> record(read(element));
        if (!record) continue;
        if (!list) {
            list.reset(new (std::nothrow) HX_policies);
            if (!list) {
                VD_trace::message(L"HX_policies::HX_policies", L"Not enough memory to create policy collection!\n");
                return nullptr;
            }
        }
        list->emplace_back(*record);
    }
    return list.release();
}

}  // namespace

// Extension exemptions.

HX_extension_exemption_policy::HX_extension_exemption_policy(const VD_string& extension) : extension_(extension) {
    VD_trace::enter(L"HX_extension_exemption_policy::HX_extension_exemption_policy", 0, L"Base constructor");
}

HX_extension_exemption_policy::HX_extension_exemption_policy(const HX_extension_exemption_policy& other)
    : extension_(other.extension_) {
    VD_trace::enter(L"HX_extension_exemption_policy::HX_extension_exemption_policy", 0, L"Copy constructor");
}

HX_extension_exemption_policy::~HX_extension_exemption_policy() {
    VD_trace::enter(L"HX_extension_exemption_policy::~HX_extension_exemption_policy");
}

// The extension is the element's own text and is taken as it stands, without a check of its
// content. The caller owns the result.
HX_extension_exemption_policy* HX_extension_exemption_policy::get_extension_exemption_policy(VD_xml_node* node) {
    VD_trace::enter(L"HX_extension_exemption_policy::get_extension_exemption_policy");
    if (!node) return nullptr;
    return new HX_extension_exemption_policy(VD_string(node->get_value()));
}

// Cloud sync folders.

HX_cloud_sync_folder_policy::HX_cloud_sync_folder_policy() {
    VD_trace::enter(L"HX_cloud_sync_folder_policy::HX_cloud_sync_folder_policy", 0, L"Base constructor");
}

// Members are listed by hand so that the copy can be traced. A new member must be added here too;
// otherwise it is lost even on reading, because get_cloud_sync_folder_policy returns a copy of
// what it read.
HX_cloud_sync_folder_policy::HX_cloud_sync_folder_policy(const HX_cloud_sync_folder_policy& other)
    : provider_(other.provider_),
      folder_(other.folder_),
      protection_level_(other.protection_level_),
      key_id_(other.key_id_),
      decrypted_(other.decrypted_),
      default_local_key_(other.default_local_key_),
      exempted_files_(other.exempted_files_),
      exempted_folders_(other.exempted_folders_) {
    VD_trace::enter(L"HX_cloud_sync_folder_policy::HX_cloud_sync_folder_policy", 0, L"Copy constructor");
}

HX_cloud_sync_folder_policy::~HX_cloud_sync_folder_policy() {
    VD_trace::enter(L"HX_cloud_sync_folder_policy::~HX_cloud_sync_folder_policy");
}

VD_string HX_cloud_sync_folder_policy::get_exempted_file(size_t index) const {
    // Out-of-range indexes are answered with empty text: with two exempted files, index 2 gives
    // "".
    return index < exempted_files_.size() ? exempted_files_[index] : VD_string(L"");
}

VD_string HX_cloud_sync_folder_policy::get_exempted_folder(size_t index) const {
    return index < exempted_folders_.size() ? exempted_folders_[index] : VD_string(L"");
}

HX_cloud_sync_folder_policy* HX_cloud_sync_folder_policy::get_cloud_sync_folder_policy(VD_xml_node* node) {
    if (!node) return nullptr;
    VD_xml_node* provider = child(node, L"provider");
    if (!provider) {
        VD_trace::message(k_cloud_reader, L"Ignoring cloud sync folder policy since provider name is missing\n");
        return nullptr;
    }
    VD_xml_node* name = child(node, L"name");
    if (!name) {
        VD_trace::message(k_cloud_reader, L"Ignoring cloud sync folder policy since folder name is missing\n");
        return nullptr;
    }
    VD_xml_node* level = child(node, L"protection_level");
    if (!level) {
        VD_trace::message(k_cloud_reader, L"Ignoring cloud sync folder policy since protection level is missing\n");
        return nullptr;
    }
    auto record = std::make_unique<HX_cloud_sync_folder_policy>();
    record->provider_ = provider->get_value();
    record->folder_ = name->get_value();
    record->protection_level_ = level->get_value();
    if (VD_xml_node* key = child(node, L"key")) {
        record->key_id_.set_guid(VD_guid(key->get_value()));
    } else if (child(node, L"decrypted")) {
        record->decrypted_ = true;
    } else if (child(node, L"default_local_key")) {
        record->default_local_key_ = true;
    } else {
        VD_trace::message(k_cloud_reader, L"Both key value and decrypted tag is missing from folder policy for %s\n",
                          record->folder_.get_string());
        return nullptr;
    }
    if (VD_xml_node* n = child(node, L"provider_id")) record->key_id_.set_provider_id(n->get_value());
    if (VD_xml_node* n = child(node, L"key_context")) record->key_id_.set_key_context(n->get_value());
    for (VD_xml_node* n = node->get_child(0, L"exempted_file"); n; n = n->get_next_sibling(L"exempted_file"))
        record->exempted_files_.emplace_back(n->get_value());
    for (VD_xml_node* n = node->get_child(0, L"exempted_folder"); n; n = n->get_next_sibling(L"exempted_folder"))
        record->exempted_folders_.emplace_back(n->get_value());
    // The caller receives a copy of what was read.
    return new HX_cloud_sync_folder_policy(*record);
}

// Records this module only copies.

HX_folder_policy::HX_folder_policy() { VD_trace::enter(L"HX_folder_policy::HX_folder_policy"); }

// Copies the four members by hand for the sake of the trace call; a member added to the class has
// to be added here too.
HX_folder_policy::HX_folder_policy(const HX_folder_policy& other)
    : folder(other.folder), key_id(other.key_id), option_1(other.option_1), option_2(other.option_2) {
    VD_trace::enter(L"HX_folder_policy::HX_folder_policy", 0, L"Copying constructor");
}

HX_folder_policy::~HX_folder_policy() { VD_trace::enter(L"HX_folder_policy::~HX_folder_policy"); }

HX_icon_blacklist_policy::HX_icon_blacklist_policy() {
    VD_trace::enter(L"HX_icon_blacklist_policy::HX_icon_blacklist_policy");
}

HX_icon_blacklist_policy::HX_icon_blacklist_policy(const HX_icon_blacklist_policy& other) : text(other.text) {
    VD_trace::enter(L"HX_icon_blacklist_policy::HX_icon_blacklist_policy", 0, L"Copying constructor");
}

HX_icon_blacklist_policy::~HX_icon_blacklist_policy() {
    VD_trace::enter(L"HX_icon_blacklist_policy::~HX_icon_blacklist_policy");
}

// The holder.

HX_policy::HX_policy(const HX_cloud_sync_folder_policy& policy)
    : cloud_sync_(std::make_unique<HX_cloud_sync_folder_policy>(policy)) {
    VD_trace::enter(L"HX_policy::HX_policy", 0, L"Cloud sync folder policy constructor");
}

HX_policy::HX_policy(const HX_extension_exemption_policy& policy)
    : extension_(std::make_unique<HX_extension_exemption_policy>(policy)) {
    VD_trace::enter(L"HX_policy::HX_policy", 0, L"Extension exemption policy constructor");
}

HX_policy::HX_policy(const HX_policy& other)
    : folder_(copy_of(other.folder_)),
      extension_(copy_of(other.extension_)),
      cloud_sync_(copy_of(other.cloud_sync_)),
      icon_blacklist_(copy_of(other.icon_blacklist_)) {
    VD_trace::enter(L"HX_policy::HX_policy", 0, L"Copy constructor");
}

HX_policy& HX_policy::operator=(const HX_policy& other) {
    if (this != &other) {
        // The full copy is built before anything here changes, so running out of memory leaves the
        // holder with its old records. The move then hands the new ones over.
        HX_policy copy(other);
        *this = std::move(copy);
    }
    return *this;
}

HX_policy::~HX_policy() { VD_trace::enter(L"HX_policy::~HX_policy"); }

// The lists.

HX_policies::HX_policies() { VD_trace::enter(L"HX_policies::HX_policies"); }

// Reads the "extension" children of the node. The result belongs to the caller and is null when
// there was nothing to list.
HX_policies* HX_policies::get_extension_exemption_policies(VD_xml_node* node) {
    VD_trace::enter(L"HX_policies::get_extension_exemption_policies");
    return read_list<HX_extension_exemption_policy>(node, L"extension",
                                                    HX_extension_exemption_policy::get_extension_exemption_policy);
}

// Works like the extension reader, but over "cloud_sync_folder" children, where incomplete entries
// are left out without failing the rest.
HX_policies* HX_policies::get_cloud_sync_folder_policies(VD_xml_node* node) {
    VD_trace::enter(L"HX_policies::get_cloud_sync_folder_policies");
    return read_list<HX_cloud_sync_folder_policy>(node, L"cloud_sync_folder",
                                                  HX_cloud_sync_folder_policy::get_cloud_sync_folder_policy);
}
