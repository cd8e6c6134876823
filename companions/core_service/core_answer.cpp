// The core service's answers, from the core store (README.md describes the store and every reply).
#include "core_answer.h"

#include "core_store.h"
#include "hx_scrambler.h"
#include "vd_handle.h"
#include "vd_trace.h"
#include "vd_xml.h"

#include <bcrypt.h>

#include <cwchar>
#include <initializer_list>
#include <memory>
#include <new>

namespace {

// What a request outside the service's contract gets: a fault, never a reply a caller could come to
// rely on.
constexpr HRESULT k_unknown_request = RPC_E_SERVERFAULT;
// The requests of the service's contract.
constexpr const wchar_t* k_requests[] = {L"get_policy", L"get_policies", L"get_keys",
                                         L"get_extension_exemption_policies", L"get_cloud_sync_folder_policies",
                                         L"get_random_number"};
constexpr LONG k_status_no_such_policy = -2;
constexpr LONG k_status_bad_request = -3;
constexpr size_t k_random_size = 32;

struct doc_releaser {
    void operator()(VD_xml_doc* doc) const { doc->release(); }
};
using doc_ptr = std::unique_ptr<VD_xml_doc, doc_releaser>;

doc_ptr new_doc() {
    doc_ptr doc(create_xml_doc());
    if (!doc) throw std::bad_alloc();
    return doc;
}

// For text allocated by HX_scrambler only. Text from a document's save_string goes back through
// that document's free_string instead.
struct text_releaser {
    void operator()(wchar_t* text) const { HX_scrambler::free_text(text); }
};
using text_ptr = std::unique_ptr<wchar_t, text_releaser>;

// What a request asks: its function and its optional "name" parameter.
struct request_info {
    VD_string function;
    VD_string name;  // null when the request has none
};

// Returns false for a request that can't be read, which becomes k_status_bad_request. Running out
// of memory is thrown instead, so that it isn't reported as the caller's mistake.
bool parse_request(BSTR request, request_info& info) {
    wchar_t* plain = nullptr;
    const HRESULT hr = HX_scrambler::unscramble(request, SysStringLen(request), &plain);
    if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
    if (FAILED(hr)) return false;
    // Takes ownership before new_doc, which can throw and would otherwise leak the text.
    text_ptr owned(plain);
    doc_ptr doc = new_doc();
    if (!doc->load_string(plain)) return false;
    VD_xml_node* function = doc->get_root()->get_child(0, L"function");
    if (!function || !function->get_attribute(0, L"name")) return false;
    info.function = function->get_attribute_value(L"name");
    if (info.function.is_empty()) return false;
    // The parameter is nested: a child of the function whose "name" attribute is "name" holds a
    // name element, and that element's "value" attribute is the text wanted. If either level is
    // absent, info.name stays null.
    if (VD_xml_node* parameter = function->find_child_by_attribute(L"name", L"name"))
        if (VD_xml_node* value = parameter->get_child(0, L"name")) info.name = value->get_attribute_value(L"value");
    return true;
}

// Numbers in the store: decimal, or hexadecimal after "0x"; negative decimals allowed.
LONG read_number(const wchar_t* text) { return static_cast<LONG>(wcstoul(text, nullptr, 0) & 0xFFFFFFFFul) ; }

LONG read_signed(const wchar_t* text) {
    // Only a leading minus needs the signed parser. Other text goes through the unsigned one, so
    // "0xFFFFFFFE" and "-2" both give -2.
    if (text[0] == L'-') return static_cast<LONG>(wcstol(text, nullptr, 10));
    return read_number(text);
}

bool matches(VD_xml_node* rule, const request_info& request, core_class cls) {
    if (!VD_string(rule->get_attribute_value(L"function")).equals_no_case(request.function)) return false;
    // "name" and "class" narrow a rule only when present. A rule with a name doesn't match a
    // request without one, while a rule without a name matches whatever name is asked for.
    if (rule->get_attribute(0, L"name")) {
        if (request.name.is_null() || !request.name.equals_no_case(rule->get_attribute_value(L"name"))) return false;
    }
    if (rule->get_attribute(0, L"class")) {
        const wchar_t* wanted = cls == core_class::user ? L"user" : L"service";
        if (!VD_string(rule->get_attribute_value(L"class")).equals_no_case(wanted)) return false;
    }
    return true;
}

VD_xml_node* find_rule(VD_xml_node* store, const wchar_t* kind, const request_info& request, core_class cls) {
    VD_xml_node* inject = store ? store->get_child(0, L"inject") : nullptr;
    if (!inject) return nullptr;
    for (VD_xml_node* rule = inject->get_child(0, kind); rule; rule = rule->get_next_sibling(kind))
        if (matches(rule, request, cls)) return rule;
    return nullptr;
}

// The reply: a fresh declaration with the elements a function fills in under it.
class reply_builder {
public:
    reply_builder() : doc_(new_doc()) { doc_->create(); }
    VD_xml_node* root() { return doc_->get_root(); }
    void copy_children_of(VD_xml_node* source) {
        if (source && !root()->copy_children(source, root(), nullptr)) throw std::bad_alloc();
    }
    // A copy of the section, or an empty element of that name when the store has none.
    void copy_section(VD_xml_node* store, const wchar_t* name) {
        VD_xml_node* section = store->get_child(0, name);
        VD_xml_node* copy = root()->add_child(name);
        if (section) {
            // The new element starts with just its name, so attributes are copied here one by one
            // and the children separately below.
            for (int i = 0; VD_xml_attrib* a = section->get_attribute(i, nullptr); ++i)
                copy->set_attribute(a->get_name(), a->get_value());
            if (!copy->copy_children(section, copy, nullptr)) throw std::bad_alloc();
        }
    }
    wchar_t* save() { return doc_->save_string(); }
    void free(wchar_t* text) { doc_->free_string(text); }

private:
    doc_ptr doc_;
};

// Key material never leaves the store, in either of its forms.
void strip_secrets(VD_xml_node* keys) {
    for (VD_xml_node* key = keys->get_child(0, L"key"); key; key = key->get_next_sibling(L"key")) {
        for (const wchar_t* name : {core_store::k_protected_secret, core_store::k_plain_secret}) {
            while (VD_xml_node* secret = key->get_child(0, name)) {
                key->remove_child(secret);
                secret->destroy();
            }
        }
    }
}

// Fills `reply` for one function from the store; a status when the request can't be answered.
LONG build_reply(VD_xml_node* store, const request_info& request, reply_builder& reply) {
    const VD_string& f = request.function;
    if (f.equals_no_case(L"get_policy")) {
        VD_xml_node* values = store->get_child(0, L"policy_values");
        VD_xml_node* policy = nullptr;
        for (VD_xml_node* p = values && !request.name.is_null() ? values->get_child(0, L"policy") : nullptr; p;
             p = p->get_next_sibling(L"policy")) {
            if (request.name.equals_no_case(p->get_attribute_value(L"name"))) {
                policy = p;
                break;
            }
        }
        if (!policy) return k_status_no_such_policy;
        reply.root()->add_child(L"value")->set_value(policy->get_attribute_value(L"value"));
        return 0;
    }
    if (f.equals_no_case(L"get_policies")) {
        VD_xml_node* document = store->get_child(0, L"policy_document");
        if (document)
            reply.copy_children_of(document);
        else
            reply.root()->add_child(L"policies");
        return 0;
    }
    if (f.equals_no_case(L"get_keys")) {
        reply.copy_section(store, L"keys");
        strip_secrets(reply.root()->get_child(0, L"keys"));
        return 0;
    }
    if (f.equals_no_case(L"get_extension_exemption_policies")) {
        reply.copy_section(store, L"extension_exemptions");
        return 0;
    }
    if (f.equals_no_case(L"get_cloud_sync_folder_policies")) {
        reply.copy_section(store, L"cloud_sync_folders");
        return 0;
    }
    return k_status_bad_request;  // not reached: answer() refuses every other request first
}

bool is_listed(const VD_string& function) {
    for (const wchar_t* listed : k_requests)
        if (function.equals_no_case(listed)) return true;
    return false;
}

HRESULT scrambled_bstr(const wchar_t* plain, BSTR* result) {
    wchar_t* scrambled = nullptr;
    HRESULT hr = HX_scrambler::scramble(plain, &scrambled);
    if (FAILED(hr)) return hr;
    // The BSTR handed to the caller is a copy, so the scrambled text can be freed on return.
    text_ptr owned(scrambled);
    *result = SysAllocString(scrambled);
    return *result ? S_OK : E_OUTOFMEMORY;
}

HRESULT random_bstr(BSTR* result) {
    unsigned char bytes[k_random_size];
    const vd::zero_scope zero_bytes(bytes);  // may become key material
    const NTSTATUS status = BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return HRESULT_FROM_NT(status);
    *result = SysAllocStringByteLen(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return *result ? S_OK : E_OUTOFMEMORY;
}

HRESULT answer(core_class cls, BSTR request, BSTR* result, LONG* status) {
    request_info info;
    if (!parse_request(request, info)) {
        *status = k_status_bad_request;
        return S_OK;
    }
    if (!is_listed(info.function)) {
        VD_trace::message(L"core_answer", L"request %s is not part of the core service's interface\n",
                          info.function.get_string());
        return k_unknown_request;
    }
    const bool random = info.function.equals_no_case(L"get_random_number");
    doc_ptr store_doc = new_doc();
    const HRESULT loaded = core_store::load_protecting(store_doc.get());
    // Random numbers need no store; without one nothing is injected into them.
    if (FAILED(loaded) && !random) return loaded;
    VD_xml_node* store = SUCCEEDED(loaded) ? core_store::top(store_doc.get()) : nullptr;

    if (VD_xml_node* fail = find_rule(store, L"fail", info, cls)) {
        if (fail->get_attribute(0, L"hresult")) {
            const HRESULT hr = static_cast<HRESULT>(read_number(fail->get_attribute_value(L"hresult")));
            return FAILED(hr) ? hr : E_FAIL;
        }
        *status = read_signed(fail->get_attribute_value(L"status"));
        return S_OK;
    }
    VD_xml_node* custom = find_rule(store, L"reply", info, cls);
    if (custom && custom->get_attribute(0, L"text")) {
        const wchar_t* text = custom->get_attribute_value(L"text");
        if (random) {
            *result = SysAllocString(text);
            return *result ? S_OK : E_OUTOFMEMORY;
        }
        return scrambled_bstr(text, result);
    }
    if (random && !custom) return random_bstr(result);

    reply_builder reply;
    if (custom) {
        reply.copy_children_of(custom);
    } else {
        const LONG refused = build_reply(store, info, reply);
        if (refused) {
            *status = refused;
            return S_OK;
        }
    }
    wchar_t* text = reply.save();
    const HRESULT hr = scrambled_bstr(text, result);
    reply.free(text);
    return hr;
}

}  // namespace

// The boundary where exceptions become HRESULTs. Both outputs are reset first, so a failed call
// leaves *result null and *status 0.
HRESULT core_answer(core_class cls, BSTR request, BSTR* result, LONG* status) noexcept {
    if (!request || !result || !status) return E_INVALIDARG;
    *result = nullptr;
    *status = 0;
    try {
        return answer(cls, request, result, status);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
