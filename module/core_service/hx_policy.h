#pragma once
// Policy records the core service hands out: extension exemptions and cloud-sync-folder policies, read
// from XML, and the folder and icon-blacklist records that are only copied and destroyed here. An
// HX_policy holds exactly one record of a concrete kind; HX_policies is the list the readers build.
#include "hx_key_id.h"
#include "vd_path.h"
#include "vd_string.h"

#include <memory>
#include <vector>

class VD_xml_node;

class HX_extension_exemption_policy {
public:
    explicit HX_extension_exemption_policy(const VD_string& extension);
    HX_extension_exemption_policy(const HX_extension_exemption_policy& other);
    virtual ~HX_extension_exemption_policy();

    const VD_string& get_extension() const { return extension_; }

    // A new record from an "extension" element.
    static HX_extension_exemption_policy* get_extension_exemption_policy(VD_xml_node* node);

private:
    VD_string extension_;
};

class HX_cloud_sync_folder_policy {
public:
    HX_cloud_sync_folder_policy();
    HX_cloud_sync_folder_policy(const HX_cloud_sync_folder_policy& other);
    virtual ~HX_cloud_sync_folder_policy();

    const VD_string& get_provider() const { return provider_; }
    const VD_path& get_folder() const { return folder_; }
    const VD_string& get_protection_level() const { return protection_level_; }
    const HX_key_id& get_key_id() const { return key_id_; }
    bool is_decrypted() const { return decrypted_; }
    bool uses_default_local_key() const { return default_local_key_; }
    // The entry at the index, or the empty text past the end (callers walk until the first empty one).
    VD_string get_exempted_file(size_t index) const;
    VD_string get_exempted_folder(size_t index) const;

    // A new record from a "cloud_sync_folder" element, or null when a mandatory part is missing.
    static HX_cloud_sync_folder_policy* get_cloud_sync_folder_policy(VD_xml_node* node);

private:
    VD_string provider_;
    VD_path folder_;
    VD_string protection_level_;
    HX_key_id key_id_;
    bool decrypted_ = false;
    bool default_local_key_ = false;
    std::vector<VD_string> exempted_files_;
    std::vector<VD_string> exempted_folders_;
};

class HX_folder_policy {
public:
    HX_folder_policy();
    HX_folder_policy(const HX_folder_policy& other);
    virtual ~HX_folder_policy();

    // Stored and copied as the service gives them; nothing here interprets them.
    VD_path folder;
    HX_key_id key_id;
    bool option_1 = false;
    bool option_2 = false;
};

class HX_icon_blacklist_policy {
public:
    HX_icon_blacklist_policy();
    HX_icon_blacklist_policy(const HX_icon_blacklist_policy& other);
    virtual ~HX_icon_blacklist_policy();

    VD_string text;
};

class HX_policy {
public:
    explicit HX_policy(const HX_cloud_sync_folder_policy& policy);
    explicit HX_policy(const HX_extension_exemption_policy& policy);
    HX_policy(const HX_policy& other);
    HX_policy& operator=(const HX_policy& other);
    HX_policy(HX_policy&& other) noexcept = default;
    HX_policy& operator=(HX_policy&& other) noexcept = default;
    virtual ~HX_policy();

    // The record this entry holds; null for the other kinds.
    const HX_extension_exemption_policy* get_extension_exemption_policy() const { return extension_.get(); }
    const HX_cloud_sync_folder_policy* get_cloud_sync_folder_policy() const { return cloud_sync_.get(); }

private:
    std::unique_ptr<HX_folder_policy> folder_;
    std::unique_ptr<HX_extension_exemption_policy> extension_;
    std::unique_ptr<HX_cloud_sync_folder_policy> cloud_sync_;
    std::unique_ptr<HX_icon_blacklist_policy> icon_blacklist_;
};

class HX_policies : public std::vector<HX_policy> {
public:
    HX_policies();
    virtual ~HX_policies() = default;

    // New lists from an "extension_exemptions" or a "cloud_sync_folders" element; null when no child
    // gave a record (or memory ran out).
    static HX_policies* get_extension_exemption_policies(VD_xml_node* node);
    static HX_policies* get_cloud_sync_folder_policies(VD_xml_node* node);
};
