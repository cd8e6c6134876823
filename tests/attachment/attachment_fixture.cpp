/*
 * Sets up what the attachment tests need and reads back what they produced. Constructing a
 * core_store writes a default store of three keys, and a later set() builds a whole new document,
 * so keys left out of that call are gone. Key material and random content are computed from their
 * arguments, which makes runs repeatable. The void helpers check with ASSERT macros, and a failure
 * there ends only the helper, not the test that called it.
 */
#include "attachment_fixture.h"

#include "vd_guid.h"
#include "vd_string.h"

#include <cstring>
#include <random>

namespace attachment_testing {

using testing_support::narrow;

const GUID k1 = {0xA7AC0001, 0x1111, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
const GUID k2 = {0xA7AC0002, 0x2222, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
const GUID k3 = {0xA7AC0003, 0x3333, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};
// Stays out of the default store, because a test relies on wrapping under it being refused.
const GUID k_absent = {0xA7AC0009, 0x9999, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 9}};

std::wstring text(const GUID& g) { return VD_guid(g).get_string(); }

core_store::core_store() { set({k1, k2, k3}, false); }

void core_store::set(const std::vector<GUID>& keys, bool allow_explicit_encrypt, const std::string& more) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<core_store>\r\n<policy_values>\r\n"
                      "<policy name=\"allow_explicit_encrypt\" value=\"";
    xml += allow_explicit_encrypt ? "true" : "false";
    // The workers' policies too: a file these suites encrypt must have them answered.
    xml += "\"/>\r\n<policy name=\"preserve_file_time\" value=\"false\"/>"
           "<policy name=\"use_secure_delete\" value=\"false\"/>\r\n</policy_values>\r\n<keys>\r\n";
    for (const GUID& key : keys) {
        // Each key's material: 32 bytes derived from its id, so every store agrees on it.
        unsigned char material[32];
        // The id's 16 bytes are used twice, and adding i keeps the two halves different. The cast
        // keeps the low 8 bits: k1 starts with byte 1, giving 7 at i = 0 and 23 at i = 16.
        for (int i = 0; i < 32; ++i) material[i] = static_cast<unsigned char>(reinterpret_cast<const unsigned char*>(&key)[i % 16] * 7 + i);
        xml += "<key id=\"" + narrow(text(key)) + "\" algorithm=\"VD12\" strength=\"256\"><name>key " +
               narrow(text(key)) + "</name><secret>" +
               narrow(VD_string(material, sizeof material, VD_string::encoding_base64).get_string()) + "</secret></key>\r\n";
    }
    // The extra sections go in unescaped, so they must be well-formed elements that fit directly
    // under the root.
    xml += "</keys>\r\n" + more + "</core_store>\r\n";
    store_.write(xml);
}

void write_encrypted(const std::wstring& path, const GUID& key, const std::string& content) {
    auto d = driver();
    ASSERT_TRUE(d);
    HX_key_id_record record{};
    record.set = 1;
    record.guid = key;
    // The key is set before the file is written. Reading it back below stops a plain file from
    // passing as an encrypted one.
    ASSERT_HR(d->set_new_file_key((path + L"\uECF7").c_str(), &record), S_OK);
    testing_support::write_file(path, content);
    ASSERT_TRUE(IsEqualGUID(file_key(path), key)) << narrow(path);
}

hx_attachment_xml::doc_ptr load_document(const std::wstring& path) {
    hx_attachment_xml::doc_ptr doc(create_xml_doc());
    // EXPECT, since ASSERT cannot return from a function with a result; the caller gets the
    // document even when loading failed.
    EXPECT_TRUE(doc->load_file(path.c_str())) << narrow(path);
    return doc;
}

void save_document(VD_xml_doc* doc, const std::wstring& path) { ASSERT_TRUE(doc->save_file(path.c_str())); }

VD_xml_node* at(VD_xml_doc* doc, const wchar_t* path) {
    VD_xml_node* root = doc ? doc->get_root() : nullptr;
    return root ? root->select_path(path) : nullptr;
}

std::vector<unsigned char> decode(const wchar_t* base64) {
    VD_string s(base64);
    unsigned char* bytes = nullptr;
    size_t n = 0;
    // A failed decode gives the same empty result as empty text.
    if (!s.decode(&bytes, &n, VD_string::encoding_base64)) return {};
    std::vector<unsigned char> out(bytes, bytes + n);
    VD_string::free_bytes(bytes, n);
    return out;
}

std::wstring encode(const std::vector<unsigned char>& bytes) {
    return VD_string(bytes.data(), bytes.size(), VD_string::encoding_base64).get_string();
}

std::string random_content(size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::string s(n, '\0');
    // Keeps the low byte of each generator step, so with one seed a shorter content is a prefix of
    // a longer one.
    for (char& c : s) c = static_cast<char>(generator());
    return s;
}

std::vector<std::wstring> list_folder(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    vd::unique_find find(FindFirstFileW((folder + L"\\*").c_str(), &fd));
    // A folder that cannot be listed also gives an empty list. Otherwise names come in the order
    // the file system returns them, unsorted.
    if (!find) return names;
    do {
        if (wcscmp(fd.cFileName, L".") && wcscmp(fd.cFileName, L"..")) names.push_back(fd.cFileName);
    } while (FindNextFileW(find.get(), &fd));
    return names;
}

}  // namespace attachment_testing
