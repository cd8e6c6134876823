/*
 * Keeps the parts of one encryption key and converts them to and from a "key" XML element. For the
 * flagged parts a setter stores the value and raises its bit in flags_, while getters and to_xml
 * consult that bit, so value and bit must change together. get_instance builds a key from XML
 * through those setters; to_xml refuses a key whose mandatory bits are incomplete or whose
 * identifier yields no GUID. A Base64 secret is decoded first and then passes through the raw-byte
 * set_secret, which replaces the old one.
 */
#include "hx_encryption_key.h"

#include "vd_guid.h"
#include "vd_trace.h"
#include "vd_xml.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <utility>

namespace {

const wchar_t k_get_instance[] = L"HX_encryption_key::get_instance";
const wchar_t k_to_xml[] = L"HX_encryption_key::to_xml";

// "%d" as the C runtime reads it: true when one number was read.
bool read_number(const wchar_t* text, DWORD* out) {
    int value = 0;
    // Text after the number is ignored: "256 bits" gives 256. A minus sign is accepted and wraps
    // in the cast below, so "-1" gives 0xFFFFFFFF. Null, empty or non-numeric text leaves the
    // output untouched.
    if (!text || swscanf(text, L"%d", &value) != 1) return false;
    *out = static_cast<DWORD>(value);
    return true;
}

// Gives 0 to 15 for either letter case. The -1 for other characters is what get_algorithm_id tests
// before it combines two digits.
int hex_digit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    return -1;
}

VD_xml_node* child(VD_xml_node* node, const wchar_t* name) { return node->get_child(0, name); }

// Adds an element with a text value; null when the model could not add it.
VD_xml_node* add_text_child(VD_xml_node* parent, const wchar_t* name, const wchar_t* value) {
    VD_xml_node* node = parent->add_child(name);
    if (node) node->set_value(value);
    return node;
}

}  // namespace

// Written out because key_id_ is a unique_ptr: the identifier is duplicated so that two keys never
// share one. A new field has to be added to this list too, or copies lose it.
HX_encryption_key::HX_encryption_key(const HX_encryption_key& other)
    : algorithm_(other.algorithm_),
      strength_(other.strength_),
      name_(other.name_),
      algorithm_description_(other.algorithm_description_),
      inactivity_timeout_(other.inactivity_timeout_),
      key_id_(other.key_id_ ? std::make_unique<HX_key_id>(*other.key_id_) : nullptr),
      creation_time_(other.creation_time_),
      secret_(other.secret_),
      flags_(other.flags_),
      user_personal_key_(other.user_personal_key_) {}

HX_encryption_key& HX_encryption_key::operator=(const HX_encryption_key& other) {
    // The temporary selects the move assignment, so this does not call itself. Copying finishes
    // before anything here changes; if it throws, the key keeps its old contents.
    if (this != &other) *this = HX_encryption_key(other);
    return *this;
}

HX_encryption_key::~HX_encryption_key() = default;

// Raises two bits at once, 0x01 and 0x10, so algorithm and strength become present together. Null
// text raises the bit as well, but get_text then answers 0 because the string itself is null.
void HX_encryption_key::set_algorithm(const wchar_t* algorithm, DWORD strength) {
    algorithm_ = algorithm;
    strength_ = strength;
    flags_ |= has_algorithm | has_strength;
}

void HX_encryption_key::set_algorithm_description(const wchar_t* text) {
    algorithm_description_ = text;
    flags_ |= has_algorithm_description;
}

void HX_encryption_key::set_name(const wchar_t* text) {
    name_ = text;
    flags_ |= has_name;
}

void HX_encryption_key::set_inactivity_timeout(DWORD timeout) {
    inactivity_timeout_ = timeout;
    flags_ |= has_inactivity_timeout;
}

void HX_encryption_key::set_creation_time(const wchar_t* text) {
    creation_time_ = text;
    flags_ |= has_creation_time;
}

void HX_encryption_key::set_secret(const VD_string& base64) {
    store_base64_secret(base64, L"HX_encryption_key::set_secret");
}

// Shared by set_secret and get_instance, which differ only in the name the failure is traced
// under. Running out of memory while decoding is handled like text that doesn't decode: the
// function returns before set_secret is reached, so an earlier secret stays in place.
void HX_encryption_key::store_base64_secret(const VD_string& base64, const wchar_t* trace_name) {
    unsigned char* bytes = nullptr;
    size_t length = 0;
    bool decoded = false;
    try {
        decoded = base64.decode(&bytes, &length, VD_string::encoding_base64);
    } catch (const std::bad_alloc&) {
    }
    if (!decoded) {
        VD_trace::message(trace_name, L"Failed to convert base64 encoded secret\n");
        return;
    }
    // The byte overload catches bad_alloc itself, so the decoded buffer is released below even
    // when the secret could not be stored.
    set_secret(bytes, static_cast<DWORD>(length));
    VD_string::free_bytes(bytes, length);
}

void HX_encryption_key::set_secret(const unsigned char* bytes, DWORD length) {
    // The old secret goes first. If the allocation below fails, the key is left with no secret and
    // a lowered bit, not with the previous one.
    clear_secret();
    try {
        secret_ = vd::secret_bytes(bytes, length);
    } catch (const std::bad_alloc&) {
        VD_trace::message(L"HX_encryption_key::set_secret", L"Failed to allocate secret\n");
        return;
    }
    flags_ |= has_secret;
}

// Bytes and bit are dropped together; the mask clears 0x80 and leaves the other bits as they are.
void HX_encryption_key::clear_secret() {
    secret_.clear();
    flags_ &= ~static_cast<DWORD>(has_secret);
}

// The context lives in the identifier, so without one the text is dropped silently. Call this
// after set_key_id, which replaces the whole identifier along with its context.
void HX_encryption_key::set_key_context(const wchar_t* text) {
    if (key_id_) key_id_->set_key_context(text);
}

void HX_encryption_key::set_user_personal_key(bool value) { user_personal_key_ = value; }
bool HX_encryption_key::get_user_personal_key() const { return user_personal_key_; }

void HX_encryption_key::set_key_id(const HX_key_id& id) {
    key_id_ = std::make_unique<HX_key_id>(id);
    flags_ |= has_key_id;
}

// Answers 0 for a special or unset identifier too, since HX_key_id::get_guid refuses both even
// though has_key_id is raised.
int HX_encryption_key::get_key_guid(GUID* out) const {
    if (!(flags_ & has_key_id) || !key_id_) return 0;
    return key_id_->get_guid(out);
}

// The pointer still belongs to the key and is valid only until the identifier is replaced or the
// key is destroyed.
int HX_encryption_key::get_key_id(const HX_key_id** out) const {
    if (!(flags_ & has_key_id) || !key_id_) return 0;
    if (out) *out = key_id_.get();
    return 1;
}

// Needs both the bit and a non-null string, because the text setters raise the bit even for null.
// On 0 the output keeps its earlier value.
int HX_encryption_key::get_text(const VD_string& field, DWORD flag, VD_string& out) const {
    if (!(flags_ & flag) || field.is_null()) return 0;
    out = field;
    return 1;
}

int HX_encryption_key::get_algorithm(VD_string& out) const { return get_text(algorithm_, has_algorithm, out); }
int HX_encryption_key::get_algorithm_description(VD_string& out) const {
    return get_text(algorithm_description_, has_algorithm_description, out);
}
int HX_encryption_key::get_name(VD_string& out) const { return get_text(name_, has_name, out); }
int HX_encryption_key::get_creation_time(VD_string& out) const { return get_text(creation_time_, has_creation_time, out); }

// The "VD" prefix is case-sensitive, the digits are not: "VD1f" gives 1 * 16 + 15 = 31, while
// "vd1f" or "VD1" gives 0. The length test comes before the indexing, so the four characters read
// here exist.
int HX_encryption_key::get_algorithm_id(unsigned char* out) const {
    const wchar_t* algorithm = algorithm_.get_string();
    if (!(flags_ & has_algorithm) || !algorithm || wcslen(algorithm) != 4) return 0;
    if (algorithm[0] != L'V' || algorithm[1] != L'D') return 0;
    const int high = hex_digit(algorithm[2]), low = hex_digit(algorithm[3]);
    if (high < 0 || low < 0) return 0;
    if (out) *out = static_cast<unsigned char>(high * 16 + low);
    return 1;
}

// Hands out the key's own buffer, so the pointer must not be used after clear_secret, a new
// set_secret or the end of the key.
int HX_encryption_key::get_secret(const unsigned char** out, DWORD* length) const {
    if (!(flags_ & has_secret) || !secret_.present()) return 0;
    if (out) *out = secret_.data();
    if (length) *length = static_cast<DWORD>(secret_.size());
    return 1;
}

int HX_encryption_key::get_strength(DWORD* out) const {
    if (!(flags_ & has_strength)) return 0;
    if (out) *out = strength_;
    return 1;
}

int HX_encryption_key::get_inactivity_timeout(DWORD* out) const {
    if (!(flags_ & has_inactivity_timeout)) return 0;
    if (out) *out = inactivity_timeout_;
    return 1;
}

// Only the identifier counts: keys with the same GUID and context are equal here even if name,
// algorithm or secret differ. HX_encryption_keys::add_unique relies on this to drop duplicates.
bool HX_encryption_key::differs(const HX_encryption_key& other) const {
    const HX_key_id* mine = (flags_ & has_key_id) ? key_id_.get() : nullptr;
    const HX_key_id* theirs = (other.flags_ & has_key_id) ? other.key_id_.get() : nullptr;
    if (!mine && !theirs) return false;
    if (!mine || !theirs) return true;
    if (*mine != *theirs) return true;
    const wchar_t* a = mine->key_context();
    const wchar_t* b = theirs->key_context();
    // With at least one context null, comparing pointers is enough: two nulls are equal, and null
    // differs from a text, even an empty one.
    if (!a || !b) return a != b;
    return wcscmp(a, b) != 0;
}

bool HX_encryption_key::less_than(const HX_encryption_key& other) const {
    const wchar_t* a = (flags_ & has_name) ? name_.get_string() : nullptr;
    const wchar_t* b = (other.flags_ & has_name) ? other.name_.get_string() : nullptr;
    // Testing b first makes two nameless keys compare as not less in either direction, which a
    // sort needs for a consistent order. Names compare by character code, so "B" comes before "a".
    if (!b) return false;
    if (!a) return true;
    return wcscmp(a, b) < 0;
}

HRESULT HX_encryption_key::to_xml(VD_xml_node* parent, bool include_secret) const {
    if (!parent) return E_INVALIDARG;
    // The mandatory mask is 0x01 + 0x02 + 0x08 + 0x10 = 0x1B. A key with flags 0x13 lacks the
    // identifier bit 0x08 and is refused.
    if ((flags_ & mandatory) != mandatory || !key_id_) {
        VD_trace::message(k_to_xml, L"All mandatory parameters where not set\n");
        return E_UNEXPECTED;
    }
    // The id is settled before anything is added, so a key that can't be written leaves no trace in
    // the parent.
    GUID id{};
    // A special identifier fails here, so such a key cannot be written.
    if (!key_id_->get_guid(&id)) {
        VD_trace::message(k_to_xml, L"Failed to get id of this key\n");
        return E_UNEXPECTED;
    }
    VD_xml_node* key = nullptr;
    // Captures key by reference, so it sees the node once add_child has returned it. The
    // half-built element is detached from the parent before it is destroyed, leaving the parent
    // without a partial key.
    auto fail = [&](const wchar_t* message) {
        VD_trace::message(k_to_xml, message);
        if (key) {
            parent->remove_child(key);
            key->destroy();
        }
        return E_OUTOFMEMORY;
    };
    try {
        key = parent->add_child(L"key");
        if (!key) return fail(L"Failed to allocate key node\n");
        if (!key->set_attribute(L"id", VD_guid(id).get_string())) return fail(L"Failed to add id attribute\n");
        if (!key->set_attribute(L"algorithm", algorithm_.get_string()))
            return fail(L"Failed to add algorithm attribute\n");
        // Written as an unsigned decimal, for instance "256", which read_number takes back in
        // get_instance.
        if (!key->set_attribute(L"strength", VD_stringf(L"%lu", static_cast<unsigned long>(strength_)).get_string()))
            return fail(L"Failed to add strength attribute\n");
        if (!add_text_child(key, L"name", name_.get_string())) return fail(L"Failed to insert name node\n");
        if ((flags_ & has_algorithm_description) &&
            !add_text_child(key, L"algorithm_description", algorithm_description_.get_string()))
            return fail(L"Inserting algorithm description node failed\n");
        if (flags_ & has_inactivity_timeout) {
            // The two reserved values are written as words that get_instance recognises:
            // 0xFFFFFFFF becomes "infinite", 0xFFFFFFFE becomes "default", and 900 becomes "900".
            VD_string text = inactivity_timeout_ == timeout_infinite  ? VD_string(L"infinite")
                             : inactivity_timeout_ == timeout_default ? VD_string(L"default")
                                                                      : VD_stringf(L"%lu", static_cast<unsigned long>(inactivity_timeout_));
            if (!add_text_child(key, L"inactivity_timeout", text.get_string()))
                return fail(L"Inserting inactivity timeout node failed\n");
        }
        if ((flags_ & has_creation_time) && !add_text_child(key, L"creation_time", creation_time_.get_string()))
            return fail(L"Inserting creation time node failed\n");
        // Three conditions must hold: the caller asked, the bit is raised and bytes are present. A
        // key without a secret is still written successfully, just without this element.
        if (include_secret && (flags_ & has_secret) && secret_.present()) {
            VD_string base64(secret_.data(), secret_.size(), VD_string::encoding_base64);
            if (!add_text_child(key, L"secret", base64.get_string())) return fail(L"Inserting secret node failed!\n");
        }
        if (key_id_->provider_id() && !add_text_child(key, L"provider_id", key_id_->provider_id()))
            return fail(L"Inserting provider id node failed\n");
        if (key_id_->key_context() && !add_text_child(key, L"key_context", key_id_->key_context()))
            return fail(L"Inserting key context node failed\n");
        // The element carries no value; its presence alone means true, and that is how
        // get_instance reads it.
        if (user_personal_key_ && !key->add_child(L"user_personal_key"))
            return fail(L"Inserting user personal key node failed\n");
    } catch (const std::bad_alloc&) {
        // Strings built along the way may throw as well, so this path also removes what was
        // already added.
        return fail(L"Failed to allocate key node\n");
    }
    return S_OK;
}

// The caller owns the returned key. Missing id, strength, algorithm or name gives null; the other
// parts are optional. Running out of memory is reported by an exception, not by null.
HX_encryption_key* HX_encryption_key::get_instance(VD_xml_node* key_node) {
    if (!key_node) {
        VD_trace::message(k_get_instance, L"key_node is NULL\n");
        return nullptr;
    }
    auto* key = new HX_encryption_key;
    // Frees the key, so it must be used only as a return statement; nothing may touch key
    // afterwards.
    auto fail = [key](const wchar_t* message) -> HX_encryption_key* {
        VD_trace::message(k_get_instance, message);
        delete key;
        return nullptr;
    };
    try {
        if (!key_node->get_attribute(0, L"id")) return fail(L"Failed to get id attribute from XML key\n");
        HX_key_id id;
        // set_guid decides what the GUID means: the special marker makes the identifier special,
        // the ignored marker leaves it unset, and other values are stored.
        id.set_guid(VD_guid(key_node->get_attribute_value(L"id")));
        if (VD_xml_node* n = child(key_node, L"provider_id")) id.set_provider_id(n->get_value());
        if (VD_xml_node* n = child(key_node, L"key_context")) id.set_key_context(n->get_value());
        // The key takes a clone: the special identifier comes without texts, so two special keys are
        // always duplicates of each other.
        HX_key_id* cloned = nullptr;
        // clone reports lack of memory as 0; turning that into bad_alloc lets it leave through the
        // same cleanup as other allocation failures.
        if (!id.clone(&cloned)) throw std::bad_alloc();
        // set_key_id makes its own copy, so the clone is only needed until the end of this block.
        const std::unique_ptr<HX_key_id> owned(cloned);
        key->set_key_id(*owned);

        if (!key_node->get_attribute(0, L"strength")) return fail(L"Failed to get strength attribute from XML key\n");
        DWORD strength = 0;
        // Strength is read before the algorithm because set_algorithm takes both in one call.
        if (!read_number(key_node->get_attribute_value(L"strength"), &strength))
            return fail(L"Strength attribute is not a number\n");
        if (!key_node->get_attribute(0, L"algorithm")) return fail(L"Failed to get algorithm attribute from XML key\n");
        key->set_algorithm(key_node->get_attribute_value(L"algorithm"), strength);

        VD_xml_node* name = child(key_node, L"name");
        if (!name) return fail(L"Failed to get name node of key\n");
        key->set_name(name->get_value());
        if (VD_xml_node* n = child(key_node, L"algorithm_description")) key->set_algorithm_description(n->get_value());
        // A secret that doesn't decode is traced but does not reject the key; it is returned with
        // has_secret lowered.
        if (VD_xml_node* n = child(key_node, L"secret")) key->store_base64_secret(VD_string(n->get_value()), k_get_instance);
        if (VD_xml_node* n = child(key_node, L"inactivity_timeout")) {
            const VD_string text(n->get_value());
            DWORD timeout = 0;
            // The words are tried before the number and match in either letter case. Text that is
            // neither leaves the timeout bit lowered, so the key counts as having no timeout.
            if (text.equals_no_case(L"default"))
                key->set_inactivity_timeout(timeout_default);
            else if (text.equals_no_case(L"infinite"))
                key->set_inactivity_timeout(timeout_infinite);
            else if (read_number(text.get_string(), &timeout))
                key->set_inactivity_timeout(timeout);
            else
                VD_trace::message(k_get_instance,
                                  L"Incativity specified is not a number,nor default or infinite and will be ignored\n");
        }
        if (VD_xml_node* n = child(key_node, L"creation_time")) key->set_creation_time(n->get_value());
        if (child(key_node, L"user_personal_key")) key->set_user_personal_key(true);
    } catch (...) {
        // Reached only by exceptions, as the failure returns above have already freed the key and
        // left the function.
        delete key;
        throw;
    }
    return key;
}
