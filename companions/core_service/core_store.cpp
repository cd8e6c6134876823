#include "core_store.h"

#include "core_secret.h"
#include "core_store_file.h"
#include "vd_handle.h"
#include "vd_trace.h"
#include "vd_xml.h"

#include <bcrypt.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace core_store {
// The header's extern declarations give these arrays external linkage; const alone would keep them
// local to this source.
const wchar_t k_protected_secret[] = L"protected_secret";
const wchar_t k_plain_secret[] = L"secret";
}  // namespace core_store

namespace {

const wchar_t k_product_key[] = L"SOFTWARE\\Halvorn\\Ormaline";
const wchar_t k_default_store[] = L"C:\\Program Files\\Qorlex\\core_store.xml";
const HRESULT k_invalid_data = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
constexpr size_t k_new_material_size = 32;

struct doc_releaser {
    // The document is given back through its own release, not by delete.
    void operator()(VD_xml_doc* doc) const { doc->release(); }
};
using doc_ptr = std::unique_ptr<VD_xml_doc, doc_releaser>;

VD_string environment_store() {
    // Without a buffer the call counts the terminator, with one it does not: for C:\a.xml the
    // first call gives 9 and the second 8.
    const DWORD n = GetEnvironmentVariableW(L"QORLEX_CORE_STORE", nullptr, 0);
    if (!n) return VD_string();
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(L"QORLEX_CORE_STORE", value.data(), n);
    // 0 is an empty variable, and a result of n or more means that it grew between the calls; both
    // count as not set.
    if (!got || got >= n) return VD_string();
    return VD_string(value.c_str(), got);
}

VD_string registry_store() {
    vd::unique_hkey key;
    // The 64-bit view is named so that a 32-bit process reads the same value as a 64-bit one.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, k_product_key, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS)
        return VD_string();
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key.get(), L"CoreStore", nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return VD_string();
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || size < sizeof(wchar_t)) return VD_string();
    // A registry string may be stored without its terminator, so there is one element more than
    // the value fills: 10 bytes get 6 elements, the last of them zero.
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key.get(), L"CoreStore", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
        ERROR_SUCCESS)
        return VD_string();
    data.back() = 0;
    if (type == REG_EXPAND_SZ) {
        const DWORD n = ExpandEnvironmentStringsW(data.data(), nullptr, 0);
        std::vector<wchar_t> expanded(n ? n : 1, L'\0');
        // Both calls count the terminator, so a result other than n means that the environment
        // changed between them, and the value is dropped.
        if (!n || ExpandEnvironmentStringsW(data.data(), expanded.data(), n) != n) return VD_string();
        return VD_string(expanded.data());
    }
    return VD_string(data.data());
}

bool holds_plain_secret(VD_xml_node* top);

// The store as one reading found it: where it is and which content was read.
struct store_origin {
    VD_string path;
    core_store_file::fingerprint content;
};

// `may_rewrite`: the reader may rewrite the store whatever it holds; otherwise only a store that still
// holds a plain secret is ever rewritten. Only a rewrite compares the volume's part of the fingerprint.
HRESULT load_file(VD_xml_doc* doc, store_origin& origin, bool may_rewrite = false) {
    if (!doc) return E_INVALIDARG;
    // Resolved once; a later rewrite uses this path and not a new lookup, so it goes to the file
    // that was read even if the settings have changed.
    origin.path = core_store::path();
    // Write sharing is left out, so no one can open the file for writing while the handle is held,
    // and the fingerprint and the parsed text describe the same content.
    vd::unique_file file(CreateFileW(origin.path.get_string(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return HRESULT_FROM_WIN32(GetLastError());
    HRESULT hr = core_store_file::content_fingerprint_of(file.get(), origin.content);
    if (FAILED(hr)) return hr;
    // An empty file is no store either.
    if (!doc->load_handle(file.get())) return k_invalid_data;
    if (!core_store::top(doc)) return k_invalid_data;
    // The condition has to cover each route that leads to a rewrite: load_protecting goes on only
    // with a plain secret present, and provision_secrets passes true.
    if (may_rewrite || holds_plain_secret(core_store::top(doc))) {
        hr = core_store_file::add_volume(file.get(), origin.content);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// The key elements of the store's "keys" section, in order.
std::vector<VD_xml_node*> key_nodes(VD_xml_node* top) {
    std::vector<VD_xml_node*> nodes;
    VD_xml_node* section = top ? top->get_child(0, L"keys") : nullptr;
    for (VD_xml_node* key = section ? section->get_child(0, L"key") : nullptr; key; key = key->get_next_sibling(L"key"))
        nodes.push_back(key);
    return nodes;
}

bool holds_plain_secret(VD_xml_node* top) {
    for (VD_xml_node* key : key_nodes(top))
        if (key->get_child(0, core_store::k_plain_secret)) return true;
    return false;
}

void trace_damaged(const wchar_t* where, VD_xml_node* key, HRESULT hr) {
    VD_trace::message(where, L"The protected secret of key %s does not unprotect (0x%08lX): the key is refused and the "
                             L"store is left as it is.\n",
                      key->get_attribute_value(L"id"), static_cast<unsigned long>(hr));
}

// S_OK when every protected secret of the store unprotects; else the first failure, traced.
HRESULT check_protected(VD_xml_node* top, const wchar_t* where) {
    for (VD_xml_node* key : key_nodes(top)) {
        VD_xml_node* secret = key->get_child(0, core_store::k_protected_secret);
        if (!secret) continue;
        // Unprotected only to see whether it works; the bytes are zeroed at the end of each round.
        core_secret::clear_bytes material;
        const HRESULT hr = core_secret::unprotect(secret->get_value(), material);
        if (FAILED(hr)) {
            trace_damaged(where, key, hr);
            return hr;
        }
    }
    return S_OK;
}

// Removes every plain secret of a key (the document zeroes a node's texts as it destroys it).
void drop_plain_secrets(VD_xml_node* key) {
    while (VD_xml_node* plain = key->get_child(0, core_store::k_plain_secret)) {
        key->remove_child(plain);
        plain->destroy();
    }
}

HRESULT add_protected(VD_xml_node* key, const BYTE* material, size_t size) {
    VD_string text;
    // Protection comes before the tree is touched, so its failure leaves the key as it was.
    const HRESULT hr = core_secret::protect(material, size, text);
    if (FAILED(hr)) return hr;
    VD_xml_node* node = key->add_child(core_store::k_protected_secret);
    if (!node) return E_OUTOFMEMORY;
    node->set_value(text.get_string());
    return S_OK;
}

// Gives every key that has a plain secret its protected form and drops the plain one; with `provide`,
// a key without material gets new material. A plain text that is no Base64 is no material: it stays.
HRESULT protect_keys(VD_xml_node* top, bool provide, bool& changed) {
    for (VD_xml_node* key : key_nodes(top)) {
        bool held = key->get_child(0, core_store::k_protected_secret) != nullptr;
        VD_xml_node* plain = key->get_child(0, core_store::k_plain_secret);
        if (!held && plain) {
            core_secret::clear_bytes material;
            if (SUCCEEDED(core_secret::decode_plain(plain->get_value(), material))) {
                const HRESULT hr = add_protected(key, material.data(), material.size());
                if (FAILED(hr)) return hr;
                held = true;
            }
        }
        if (held && plain) {
            drop_plain_secrets(key);
            changed = true;
        }
        if (!held && !plain && provide) {
            BYTE material[k_new_material_size];
            const vd::zero_scope zero_material(material);
            const NTSTATUS status = BCryptGenRandom(nullptr, material, sizeof material, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
            if (status < 0) return HRESULT_FROM_NT(status);
            const HRESULT hr = add_protected(key, material, sizeof material);
            if (FAILED(hr)) return hr;
            changed = true;
        }
    }
    return S_OK;
}

}  // namespace

namespace core_store {

VD_string path() {
    // An empty answer stands for not set as well as for not readable, so a failed registry read
    // ends at the default path without an error.
    VD_string chosen = environment_store();
    if (chosen.is_empty()) chosen = registry_store();
    if (chosen.is_empty()) chosen = k_default_store;
    return chosen;
}

HRESULT load(VD_xml_doc* doc) {
    store_origin origin;
    return load_file(doc, origin);
}

HRESULT load_protecting(VD_xml_doc* doc) {
    static const wchar_t k_name[] = L"core_store::load_protecting";
    store_origin origin;
    const HRESULT loaded = load_file(doc, origin);
    if (FAILED(loaded)) return loaded;
    VD_xml_node* store = top(doc);
    // Once the plain secrets are gone, each later load ends here and writes nothing.
    if (!holds_plain_secret(store)) return loaded;
    HRESULT hr = check_protected(store, k_name);
    bool changed = false;
    if (SUCCEEDED(hr)) hr = protect_keys(store, false, changed);
    // If the only plain texts are not Base64, changed stays false and the store is not rewritten
    // at each reading.
    if (SUCCEEDED(hr) && changed) hr = core_store_file::rewrite(origin.path, store, &origin.content);
    if (FAILED(hr))
        VD_trace::message(k_name, L"The store %s keeps its plain secrets for now (0x%08lX).\n", origin.path.get_string(),
                          static_cast<unsigned long>(hr));
    return loaded;
}

VD_xml_node* top(VD_xml_doc* doc) {
    // A null document or root passes through as null, so callers need to test only the result. The
    // element is looked for below the root, not as the root itself.
    VD_xml_node* root = doc ? doc->get_root() : nullptr;
    return root ? root->get_child(0, L"core_store") : nullptr;
}

HRESULT read_keys(HX_encryption_keys& keys) {
    doc_ptr doc(create_xml_doc());
    if (!doc) return E_OUTOFMEMORY;
    const HRESULT hr = load_protecting(doc.get());
    if (FAILED(hr)) return hr;
    return read_keys(doc.get(), keys);
}

HRESULT read_keys(VD_xml_doc* doc, HX_encryption_keys& keys) {
    if (!top(doc)) return k_invalid_data;
    HRESULT result = S_OK;
    for (VD_xml_node* node : key_nodes(top(doc))) {
        std::unique_ptr<HX_encryption_key> key(HX_encryption_key::get_instance(node));
        // An element that does not read as a key is passed over and does not fail the reading.
        if (!key) continue;
        if (VD_xml_node* secret = node->get_child(0, k_protected_secret)) {
            core_secret::clear_bytes material;
            const HRESULT unprotected = core_secret::unprotect(secret->get_value(), material);
            if (SUCCEEDED(unprotected)) {
                key->set_secret(material.data(), static_cast<DWORD>(material.size()));
            } else {
                // The key is still added below, so a lookup finds it without a secret instead of
                // not finding it. The loop goes on, and the first failure becomes the answer.
                key->clear_secret();
                trace_damaged(L"core_store::read_keys", node, unprotected);
                if (SUCCEEDED(result)) result = unprotected;
            }
        }
        keys.add_unique(*key);
    }
    return result;
}

HRESULT provision_secrets() {
    doc_ptr doc(create_xml_doc());
    if (!doc) return E_OUTOFMEMORY;
    store_origin origin;
    // True, because a key with no material at all also leads to a rewrite, and a search for plain
    // secrets would not notice it.
    HRESULT hr = load_file(doc.get(), origin, true);
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) return S_OK;
    if (FAILED(hr)) return hr;
    VD_xml_node* store = top(doc.get());
    hr = check_protected(store, L"core_store::provision_secrets");
    if (FAILED(hr)) return hr;
    bool changed = false;
    hr = protect_keys(store, true, changed);
    if (FAILED(hr)) return hr;
    // A rewrite creates its replacement file with the wanted access list, so setting the list
    // separately is needed only when nothing was written.
    return changed ? core_store_file::rewrite(origin.path, store, &origin.content) : core_store_file::secure(origin.path);
}

}  // namespace core_store
