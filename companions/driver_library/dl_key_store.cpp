#include "dl_key_store.h"

#include "core_secret.h"
#include "core_store.h"
#include "hx_encryption_key.h"
#include "vd_guid.h"
#include "vd_lock.h"
#include "vd_string.h"
#include "vd_xml.h"

#include <bcrypt.h>

#include <cwchar>
#include <memory>
#include <mutex>

namespace {

bool sha256(const BYTE* data, size_t size, DL_key_store::material_bytes& out) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return false;
    // The hash object holds the material's last block and the digest's state. It lives in a zeroing
    // buffer of ours where the system uses one; where it keeps memory of its own and frees it unzeroed
    // (Wine does), a second hash of zeros through the same object overwrites that block and state
    // before the object goes.
    DWORD object_size = 0, got = 0;
    BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<BYTE*>(&object_size), sizeof object_size, &got, 0);
    vd::secret_bytes object(object_size);
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCryptCreateHash(algorithm, &hash, object.data(), object_size, nullptr, 0, BCRYPT_HASH_REUSABLE_FLAG) == 0;
    ok = ok && BCryptHashData(hash, const_cast<BYTE*>(data), static_cast<ULONG>(size), 0) == 0;
    ok = ok && BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0) == 0;
    if (hash) {
        BYTE zeros[63] = {};
        vd::secret_array<BYTE, 32> scrap;
        BCryptHashData(hash, zeros, sizeof zeros, 0);
        BCryptFinishHash(hash, scrap.data(), static_cast<ULONG>(scrap.size()), 0);
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return ok;
}

struct doc_releaser {
    void operator()(VD_xml_doc* doc) const { doc->release(); }
};

// What tells one reading of the store file from another: its path, size and times. The store is
// rewritten as a new file put in the old one's place, so a rewrite changes its write time.
struct file_stamp {
    VD_string path;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    bool valid = false;

    static file_stamp of(const VD_string& path) {
        file_stamp stamp;
        stamp.path = path;
        stamp.valid = !path.is_empty() && GetFileAttributesExW(path.get_string(), GetFileExInfoStandard, &stamp.data);
        return stamp;
    }
    // Whether the file was last written long enough before `now` that any later write gets another write
    // time: a file system keeps write times in steps (a clock tick of a few milliseconds here, two seconds
    // on FAT), and a rewrite within the step of the reading it follows would leave the stamp as it was.
    bool settled_at(const FILETIME& now) const {
        constexpr ULONGLONG step = 3ull * 10'000'000;  // 3 s in 100 ns units
        const ULARGE_INTEGER written{{data.ftLastWriteTime.dwLowDateTime, data.ftLastWriteTime.dwHighDateTime}};
        const ULARGE_INTEGER at{{now.dwLowDateTime, now.dwHighDateTime}};
        return valid && written.QuadPart <= at.QuadPart && at.QuadPart - written.QuadPart > step;
    }
    bool same_as(const file_stamp& other) const {
        return valid && other.valid && path.get_string() && other.path.get_string() &&
               wcscmp(path.get_string(), other.path.get_string()) == 0 && data.nFileSizeLow == other.data.nFileSizeLow &&
               data.nFileSizeHigh == other.data.nFileSizeHigh &&
               CompareFileTime(&data.ftLastWriteTime, &other.data.ftLastWriteTime) == 0 &&
               CompareFileTime(&data.ftCreationTime, &other.data.ftCreationTime) == 0;
    }
};

// The last store the process read, with the stamp its file had.
struct kept_store {
    vd::srw_lock lock;
    file_stamp stamp;
    std::shared_ptr<const DL_key_store> store;
};

kept_store& kept() {
    static kept_store one;
    return one;
}

}  // namespace

DL_key_store::~DL_key_store() = default;

std::shared_ptr<const DL_key_store> DL_key_store::current() {
    kept_store& cache = kept();
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const file_stamp before = file_stamp::of(core_store::path());
    {
        std::lock_guard<vd::srw_lock> hold(cache.lock);
        if (cache.store && cache.stamp.same_as(before)) return cache.store;
    }
    auto store = std::make_shared<const DL_key_store>(load());
    // Kept only when the store's place and file did not change while it was read (a first reading may have
    // rewritten a plain secret protected), its file had settled, and nothing in it is clear text.
    const file_stamp after = file_stamp::of(core_store::path());
    std::lock_guard<vd::srw_lock> hold(cache.lock);
    if (before.same_as(after) && before.settled_at(now) && !store->holds_plain_secret()) {
        cache.stamp = after;
        cache.store = store;
    } else {
        cache.store.reset();
    }
    return store;
}

bool DL_key_store::holds_plain_secret() const {
    for (const auto& entry : secrets_)
        if (!entry.secret.empty()) return true;
    return false;
}

DL_key_store DL_key_store::load() {
    DL_key_store store;
    // One read of the store file for the keys and the volume keys.
    std::unique_ptr<VD_xml_doc, doc_releaser> doc(create_xml_doc());
    if (!doc || FAILED(core_store::load_protecting(doc.get()))) return store;
    // Each key with its secret: a plain one as the key reads it, a protected one as its text, which
    // material() reads back only for a key that is really handed over.
    VD_xml_node* keys = core_store::top(doc.get()) ? core_store::top(doc.get())->get_child(0, L"keys") : nullptr;
    for (VD_xml_node* node = keys ? keys->get_child(0, L"key") : nullptr; node; node = node->get_next_sibling(L"key")) {
        std::unique_ptr<HX_encryption_key> key(HX_encryption_key::get_instance(node));
        GUID id{};
        if (!key || !key->get_key_guid(&id) || store.entry_of(id)) continue;
        if (VD_xml_node* secret = node->get_child(0, core_store::k_protected_secret)) {
            const wchar_t* text = secret->get_value();
            if (!text || !text[0]) continue;
            store.index_.emplace(index_key(id), store.secrets_.size());
            store.secrets_.push_back(secret_entry{id, {}, VD_string(text)});
            continue;
        }
        const unsigned char* secret = nullptr;
        DWORD length = 0;
        if (!key->get_secret(&secret, &length) || !secret || length == 0) continue;
        store.index_.emplace(index_key(id), store.secrets_.size());
        store.secrets_.push_back(secret_entry{id, vd::secret_bytes(secret, length), VD_string()});
    }
    VD_xml_node* top = core_store::top(doc.get());
    for (VD_xml_node* node = top->get_child(0, L"volume_key"); node; node = node->get_next_sibling(L"volume_key")) {
        const wchar_t* drive = node->get_attribute_value(L"drive");
        const VD_guid id(node->get_attribute_value(L"id"));
        if (id.is_null() || !drive || !drive[0] || drive[1]) continue;
        const wchar_t letter = drive[0] >= L'a' && drive[0] <= L'z' ? static_cast<wchar_t>(drive[0] - 32) : drive[0];
        if (letter < L'A' || letter > L'Z') continue;
        store.volumes_.push_back(volume_entry{letter, *id.get_guid()});
    }
    return store;
}

bool DL_key_store::material(const GUID& key, material_bytes& out) const {
    const secret_entry* entry = entry_of(key);
    if (!entry) return false;
    if (!entry->secret.empty()) return sha256(entry->secret.data(), entry->secret.size(), out);
    core_secret::clear_bytes secret;
    if (FAILED(core_secret::unprotect(entry->protected_text.get_string(), secret)) || secret.size() == 0)
        return false;
    return sha256(secret.data(), secret.size(), out);
}

std::string DL_key_store::index_key(const GUID& key) {
    return std::string(reinterpret_cast<const char*>(&key), sizeof key);
}

const DL_key_store::secret_entry* DL_key_store::entry_of(const GUID& key) const {
    const auto it = index_.find(index_key(key));
    return it == index_.end() ? nullptr : &secrets_[it->second];
}

std::vector<GUID> DL_key_store::keys() const {
    std::vector<GUID> ids;
    for (const auto& entry : secrets_) ids.push_back(entry.id);
    return ids;
}

// Expects an upper-case letter; if a drive is listed twice, the first entry counts.
bool DL_key_store::volume_key(wchar_t drive, GUID& out) const {
    for (const auto& entry : volumes_)
        if (entry.drive == drive) {
            out = entry.id;
            return true;
        }
    return false;
}
