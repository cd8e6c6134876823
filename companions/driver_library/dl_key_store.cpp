#include "dl_key_store.h"

#include "dl_key_record.h"
#include "vd_handle.h"
#include "vd_string.h"

#include <bcrypt.h>

#include <string_view>

namespace {

constexpr DWORD max_store_size = 16u << 20;

// The text of the store file the registry names; empty when there is none.
std::string read_store() {
    wchar_t path[MAX_PATH * 2] = {};
    DWORD size = sizeof path;
    // RRF_RT_REG_SZ also takes REG_EXPAND_SZ values, expanded.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvorn\\Ormaline", L"CoreStore", RRF_RT_REG_SZ, nullptr,
                     path, &size) != ERROR_SUCCESS)
        return {};
    vd::unique_file file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER length{};
    if (!file || !GetFileSizeEx(file.get(), &length) || length.QuadPart > max_store_size) return {};
    std::string text(static_cast<size_t>(length.QuadPart), '\0');
    DWORD got = 0;
    if (!text.empty() && (!ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &got, nullptr) ||
                          got != text.size()))
        return {};
    return text;
}

bool sha256(const BYTE* data, size_t size, DL_key_store::material_bytes& out) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
    ok = ok && BCryptHashData(hash, const_cast<BYTE*>(data), static_cast<ULONG>(size), 0) == 0;
    ok = ok && BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0) == 0;
    if (hash) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return ok;
}

// A minimal reader of the store's elements: start tags with attributes, and the text between a start
// tag and its end tag. Every search stays inside the text.
class element_scanner {
public:
    explicit element_scanner(std::string_view text) : text_(text) {}

    // The next start tag named `name` at or after `from`: the tag's text and the position after it.
    bool next(std::string_view name, size_t& from, std::string_view& tag) const {
        const std::string opener = "<" + std::string(name);
        for (size_t at = text_.find(opener, from); at != std::string_view::npos; at = text_.find(opener, at + 1)) {
            const size_t after = at + opener.size();
            if (after >= text_.size()) return false;
            const char c = text_[after];
            if (c != ' ' && c != '>' && c != '/' && c != '\t' && c != '\r' && c != '\n') continue;
            const size_t end = text_.find('>', after);
            if (end == std::string_view::npos) return false;
            tag = text_.substr(at, end + 1 - at);
            from = end + 1;
            return true;
        }
        return false;
    }

    // The text up to "</name>" from `from`, when the element has one.
    bool body(std::string_view name, size_t from, std::string_view& out) const {
        const size_t end = text_.find("</" + std::string(name) + ">", from);
        if (end == std::string_view::npos) return false;
        out = text_.substr(from, end - from);
        return true;
    }

    // The value of attribute `name` in a start tag (quoted with " or ').
    static bool attribute(std::string_view tag, std::string_view name, std::string& out) {
        for (size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
            if (at == 0 || (tag[at - 1] != ' ' && tag[at - 1] != '\t' && tag[at - 1] != '\n' && tag[at - 1] != '\r'))
                continue;
            size_t p = at + name.size();
            while (p < tag.size() && tag[p] == ' ') ++p;
            if (p >= tag.size() || tag[p] != '=') continue;
            ++p;
            while (p < tag.size() && tag[p] == ' ') ++p;
            if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) return false;
            const size_t close = tag.find(tag[p], p + 1);
            if (close == std::string_view::npos) return false;
            out = std::string(tag.substr(p + 1, close - p - 1));
            return true;
        }
        return false;
    }

private:
    std::string_view text_;
};

}  // namespace

DL_key_store::~DL_key_store() {
    for (auto& entry : secrets_) vd::wipe(entry.secret.data(), entry.secret.size());
}

DL_key_store DL_key_store::load() {
    std::string text = read_store();
    DL_key_store store = parse(text);
    vd::wipe(text.data(), text.size());
    return store;
}

DL_key_store DL_key_store::parse(const std::string& text) {
    DL_key_store store;
    const element_scanner scan(text);
    std::string_view tag;
    for (size_t from = 0; scan.next("key", from, tag);) {
        std::string id_text;
        GUID id{};
        std::string_view key_body, secret_tag, secret_text;
        if (!element_scanner::attribute(tag, "id", id_text) || !dl_key::parse(id_text, id)) continue;
        if (tag.ends_with("/>") || !scan.body("key", from, key_body)) continue;
        const element_scanner inner(key_body);
        size_t at = 0;
        if (!inner.next("secret", at, secret_tag) || !inner.body("secret", at, secret_text)) continue;
        unsigned char* bytes = nullptr;
        size_t count = 0;
        if (!VD_string(std::string(secret_text).c_str()).decode(&bytes, &count, VD_string::encoding_base64)) continue;
        store.secrets_.push_back(secret_entry{id, std::vector<BYTE>(bytes, bytes + count)});
        VD_string::free_bytes(bytes, count);
    }
    for (size_t from = 0; scan.next("volume_key", from, tag);) {
        std::string drive, id_text;
        GUID id{};
        if (!element_scanner::attribute(tag, "drive", drive) || !element_scanner::attribute(tag, "id", id_text) ||
            drive.empty() || !dl_key::parse(id_text, id))
            continue;
        const char letter = drive[0] >= 'a' && drive[0] <= 'z' ? static_cast<char>(drive[0] - 32) : drive[0];
        if (letter < 'A' || letter > 'Z') continue;
        store.volumes_.push_back(volume_entry{static_cast<wchar_t>(letter), id});
    }
    return store;
}

bool DL_key_store::material(const GUID& key, material_bytes& out) const {
    for (const auto& entry : secrets_)
        if (IsEqualGUID(entry.id, key) && !entry.secret.empty()) return sha256(entry.secret.data(), entry.secret.size(), out);
    return false;
}

std::vector<GUID> DL_key_store::keys() const {
    std::vector<GUID> ids;
    for (const auto& entry : secrets_)
        if (!entry.secret.empty()) ids.push_back(entry.id);
    return ids;
}

bool DL_key_store::volume_key(wchar_t drive, GUID& out) const {
    for (const auto& entry : volumes_)
        if (entry.drive == drive) {
            out = entry.id;
            return true;
        }
    return false;
}
