#include "core_store.h"

#include "vd_handle.h"
#include "vd_xml.h"

#include <bcrypt.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const wchar_t k_product_key[] = L"SOFTWARE\\Halvorn\\Ormaline";
const wchar_t k_default_store[] = L"C:\\Program Files\\Qorlex\\core_store.xml";
const HRESULT k_invalid_data = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

struct doc_releaser {
    void operator()(VD_xml_doc* doc) const { doc->release(); }
};
using doc_ptr = std::unique_ptr<VD_xml_doc, doc_releaser>;

VD_string environment_store() {
    const DWORD n = GetEnvironmentVariableW(L"QORLEX_CORE_STORE", nullptr, 0);
    if (!n) return VD_string();
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(L"QORLEX_CORE_STORE", value.data(), n);
    if (!got || got >= n) return VD_string();
    return VD_string(value.c_str(), got);
}

VD_string registry_store() {
    vd::unique_hkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, k_product_key, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS)
        return VD_string();
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key.get(), L"CoreStore", nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return VD_string();
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || size < sizeof(wchar_t)) return VD_string();
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key.get(), L"CoreStore", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
        ERROR_SUCCESS)
        return VD_string();
    data.back() = 0;
    if (type == REG_EXPAND_SZ) {
        const DWORD n = ExpandEnvironmentStringsW(data.data(), nullptr, 0);
        std::vector<wchar_t> expanded(n ? n : 1, L'\0');
        if (!n || ExpandEnvironmentStringsW(data.data(), expanded.data(), n) != n) return VD_string();
        return VD_string(expanded.data());
    }
    return VD_string(data.data());
}

// The file as UTF-8 XML under the declaration the store keeps. Only elements, attributes and texts
// are written, which is all a store holds.
void append_escaped(std::wstring& out, const wchar_t* text) {
    for (; text && *text; ++text) {
        switch (*text) {
            case L'&': out += L"&amp;"; break;
            case L'<': out += L"&lt;"; break;
            case L'>': out += L"&gt;"; break;
            case L'"': out += L"&quot;"; break;
            default: out += *text;
        }
    }
}

void write_element(std::wstring& out, VD_xml_node* node, int depth) {
    const std::wstring indent(static_cast<size_t>(depth) * 2, L' ');
    out += indent + L"<" + node->get_name();
    for (int i = 0; VD_xml_attrib* a = node->get_attribute(i, nullptr); ++i) {
        out += L" ";
        out += a->get_name();
        out += L"=\"";
        append_escaped(out, a->get_value());
        out += L"\"";
    }
    const wchar_t* value = node->get_value();
    if (!node->has_children()) {
        out += L">";
        append_escaped(out, value);
        out += L"</" + std::wstring(node->get_name()) + L">\n";
        return;
    }
    out += L">\n";
    for (int i = 0; VD_xml_node* c = node->get_child(i, nullptr); ++i) write_element(out, c, depth + 1);
    out += indent + L"</" + node->get_name() + L">\n";
}

std::string to_utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Writes the whole text to a temporary file beside the store and moves it over the store.
HRESULT replace_file(const VD_string& store, const std::string& bytes) {
    const std::wstring temp = std::wstring(store.get_string()) + L".new";
    {
        vd::unique_file file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return HRESULT_FROM_WIN32(GetLastError());
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written != bytes.size() || !FlushFileBuffers(file.get())) {
            const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
            file.reset();
            DeleteFileW(temp.c_str());
            return FAILED(hr) ? hr : E_FAIL;
        }
    }
    if (!MoveFileExW(temp.c_str(), store.get_string(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        DeleteFileW(temp.c_str());
        return hr;
    }
    return S_OK;
}

}  // namespace

namespace core_store {

VD_string path() {
    VD_string chosen = environment_store();
    if (chosen.is_empty()) chosen = registry_store();
    if (chosen.is_empty()) chosen = k_default_store;
    return chosen;
}

HRESULT load(VD_xml_doc* doc) {
    if (!doc) return E_INVALIDARG;
    const VD_string file_path = path();
    vd::unique_file file(CreateFileW(file_path.get_string(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return HRESULT_FROM_WIN32(GetLastError());
    if (!doc->load_handle(file.get())) {
        // An empty file is no store either.
        return k_invalid_data;
    }
    return top(doc) ? S_OK : k_invalid_data;
}

VD_xml_node* top(VD_xml_doc* doc) {
    VD_xml_node* root = doc ? doc->get_root() : nullptr;
    return root ? root->get_child(0, L"core_store") : nullptr;
}

HRESULT read_keys(HX_encryption_keys& keys) {
    doc_ptr doc(create_xml_doc());
    if (!doc) return E_OUTOFMEMORY;
    const HRESULT hr = load(doc.get());
    if (FAILED(hr)) return hr;
    return read_keys(doc.get(), keys);
}

HRESULT read_keys(VD_xml_doc* doc, HX_encryption_keys& keys) {
    VD_xml_node* store = top(doc);
    if (!store) return k_invalid_data;
    VD_xml_node* section = store->get_child(0, L"keys");
    if (!section) return S_OK;
    for (int i = 0; VD_xml_node* node = section->get_child(i, L"key"); ++i) {
        std::unique_ptr<HX_encryption_key> key(HX_encryption_key::get_instance(node));
        if (key) keys.add_unique(*key);
    }
    return S_OK;
}

HRESULT provision_secrets() {
    doc_ptr doc(create_xml_doc());
    if (!doc) return E_OUTOFMEMORY;
    HRESULT hr = load(doc.get());
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) return S_OK;
    if (FAILED(hr)) return hr;
    VD_xml_node* section = top(doc.get())->get_child(0, L"keys");
    bool changed = false;
    for (int i = 0; section && section->get_child(i, L"key"); ++i) {
        VD_xml_node* key = section->get_child(i, L"key");
        if (key->get_child(0, L"secret")) continue;
        unsigned char material[32];
        const NTSTATUS status = BCryptGenRandom(nullptr, material, sizeof material, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) return HRESULT_FROM_NT(status);
        const VD_string base64(material, sizeof material, VD_string::encoding_base64);
        vd::wipe(material, sizeof material);
        key->add_child(L"secret")->set_value(base64.get_string());
        changed = true;
    }
    if (!changed) return S_OK;
    std::wstring text = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    write_element(text, top(doc.get()), 0);
    std::string bytes = to_utf8(text);
    vd::wipe(text.data(), text.size() * sizeof(wchar_t));
    hr = replace_file(path(), bytes);
    vd::wipe(bytes.data(), bytes.size());
    return hr;
}

}  // namespace core_store
