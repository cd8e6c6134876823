#include "vdxml_node.h"

#include "vdxml_writer.h"

#include <cwchar>

namespace {

// Above this many attributes a node looks its attributes up by name through an index.
constexpr size_t index_threshold = 16;

// Null counts as length 0, so a null name or value is treated as empty text.
size_t length(const wchar_t* text) { return text ? wcslen(text) : 0; }

// The index key of a name. Only A-Z are lowered ('A', 65, becomes 'a', 97), in step with the
// comparison used on the list; any other folding would make lookups answer differently once a node
// has its index.
std::wstring folded(const wchar_t* name, size_t count) {
    std::wstring key(name, count);
    for (wchar_t& c : key)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
    return key;
}

// The cast is unchecked: a node passed in through the interface has to be a VDXML_node. Null stays
// null.
VDXML_node* impl(VD_xml_node* node) { return static_cast<VDXML_node*>(node); }

}  // namespace

VDXML_node::VDXML_node(const wchar_t* name) : name_(name ? name : L"", length(name)) {}

// Frees the attributes and the whole subtree but leaves the parent's links alone, so an attached
// node has to be unlinked first, as destroy() does.
VDXML_node::~VDXML_node() {
    for (VDXML_attrib* a = first_attribute_; a;) {
        VDXML_attrib* next = a->next_;
        delete a;
        a = next;
    }
    // The subtree is flattened into one work list instead of being destroyed recursively: each node
    // taken from the list hands its children to the list before it goes.
    VDXML_node* work = first_child_;
    while (work) {
        VDXML_node* node = work;
        work = node->next_sibling_;
        // The children's own sibling chain is spliced in front of the remaining work. With A
        // (children B, C) followed by D, taking A leaves D; C is then linked to D and the list
        // reads B, C, D.
        if (node->first_child_) {
            node->last_child_->next_sibling_ = work;
            work = node->first_child_;
            // Without this the delete below would walk the children again and free nodes that are
            // still on the work list.
            node->first_child_ = node->last_child_ = nullptr;
        }
        delete node;
    }
}

// --- attributes ------------------------------------------------------------------------------------

VDXML_attrib* VDXML_node::find_attribute(const wchar_t* name, size_t count) {
    if (by_name_) {
        auto it = by_name_->find(folded(name, count));
        return it == by_name_->end() ? nullptr : it->second;
    }
    for (VDXML_attrib* a = first_attribute_; a; a = a->next_)
        if (vdxml::same_name(a->name_.c_str(), a->name_.size(), name, count)) return a;
    return nullptr;
}

// Expects `a` to be in the list and counted already. The 17th attribute builds the index, and the
// loop then picks up `a` with the others; later ones are added singly. Once built, the index
// stays, even when removals bring the count back to 16 or fewer.
void VDXML_node::index_attribute(VDXML_attrib* a) {
    if (!by_name_) {
        if (attribute_count_ <= index_threshold) return;
        by_name_ = std::make_unique<std::unordered_map<std::wstring, VDXML_attrib*>>();
        for (VDXML_attrib* each = first_attribute_; each; each = each->next_)
            by_name_->emplace(folded(each->name_.c_str(), each->name_.size()), each);
        return;
    }
    // emplace leaves an existing key alone, so an entry keeps pointing at the first attribute of
    // its name.
    by_name_->emplace(folded(a->name_.c_str(), a->name_.size()), a);
}

void VDXML_node::put_attribute(const wchar_t* name, size_t count, VDXML_text&& value) {
    if (VDXML_attrib* a = find_attribute(name, count)) {
        // Only the value changes: the attribute keeps its position and the spelling of its name.
        // Setting "ID" where "id" exists leaves it named "id".
        a->value_ = std::move(value);
        return;
    }
    auto* a = new VDXML_attrib(name, count);
    a->value_ = std::move(value);
    a->previous_ = last_attribute_;
    if (last_attribute_)
        last_attribute_->next_ = a;
    else
        first_attribute_ = a;
    last_attribute_ = a;
    // Counted before indexing, because index_attribute compares the total including this attribute
    // with the threshold.
    ++attribute_count_;
    index_attribute(a);
}

int VDXML_node::set_attribute(const wchar_t* name, const wchar_t* value) {
    put_attribute(name ? name : L"", length(name), VDXML_text(value, length(value)));
    return 1;
}

int VDXML_node::set_attribute_xml(const wchar_t* name, const wchar_t* value) {
    VDXML_text decoded(value, length(value));
    vdxml::decode_entities(decoded);
    put_attribute(name ? name : L"", length(name), std::move(decoded));
    return 1;
}

void VDXML_node::remove_attribute(const wchar_t* name) {
    const size_t count = length(name);
    VDXML_attrib* a = find_attribute(name ? name : L"", count);
    if (!a) return;
    if (by_name_) {
        // The index names the first attribute of each name; hand the entry on to a later namesake.
        auto it = by_name_->find(folded(a->name_.c_str(), a->name_.size()));
        // Searching from here on is enough: find_attribute returned the first of that name, so no
        // namesake comes earlier.
        VDXML_attrib* later = a->next_;
        while (later && !vdxml::same_name(later->name_.c_str(), later->name_.size(), a->name_.c_str(), a->name_.size()))
            later = later->next_;
        if (later)
            it->second = later;
        else
            by_name_->erase(it);
    }
    (a->previous_ ? a->previous_->next_ : first_attribute_) = a->next_;
    (a->next_ ? a->next_->previous_ : last_attribute_) = a->previous_;
    --attribute_count_;
    // Deleted last, since the index update and the relinking above still read its name and links.
    delete a;
}

VD_xml_attrib* VDXML_node::get_attribute(int index, const wchar_t* name) {
    if (index < 0) return nullptr;
    for (VDXML_attrib* a = first_attribute_; a; a = a->next_) {
        if (name && !vdxml::same_name(a->name_.c_str(), name)) continue;
        // The index counts down on matching attributes only. For index 1 and name "x" over x, y,
        // x: the first x lowers it to 0, y is skipped, the second x is returned.
        if (index-- == 0) return a;
    }
    return nullptr;
}

const wchar_t* VDXML_node::get_attribute_value(const wchar_t* name) {
    VDXML_attrib* a = find_attribute(name ? name : L"", length(name));
    return a ? a->value_.c_str() : L"";
}

// --- value -----------------------------------------------------------------------------------------

void VDXML_node::set_value(const wchar_t* text) { value_.assign(text, length(text)); }

void VDXML_node::set_value_xml(const wchar_t* text) {
    value_.assign(text, length(text));
    vdxml::decode_entities(value_);
}

// A value hides everything below its node: value "a" with a child "b" gives "a", while an empty
// value with children "b" and "c" gives "bc".
void VDXML_node::collect_text(VDXML_text& out) const {
    if (!value_.empty()) {
        out.append(value_.c_str(), value_.size());
        return;
    }
    for (VDXML_node* c = first_child_; c; c = c->next_sibling_) c->collect_text(out);
}

wchar_t* VDXML_node::get_text() {
    VDXML_text out;
    collect_text(out);
    return out.detach();
}

void VDXML_node::get_value_xml(VD_string& out) {
    VDXML_text encoded;
    vdxml::append_with_entities(value_.c_str(), value_.size(), encoded);
    out = VD_string(encoded.c_str(), encoded.size());
}

// --- children --------------------------------------------------------------------------------------

void VDXML_node::link_child(VDXML_node* child) {
    // Overwrites the sibling and parent links, so the child must not hang under another parent at
    // this point; append_child unlinks it beforehand.
    child->next_sibling_ = nullptr;
    child->parent_ = this;
    if (last_child_)
        last_child_->next_sibling_ = child;
    else
        first_child_ = child;
    last_child_ = child;
}

// Children have no backward link, so the predecessor is found by walking from the first child. The
// child is detached, not freed.
void VDXML_node::unlink_child(VDXML_node* child) {
    VDXML_node* previous = nullptr;
    VDXML_node* c = first_child_;
    while (c && c != child) {
        previous = c;
        c = c->next_sibling_;
    }
    // Not a child of this node: nothing has been changed yet.
    if (!c) return;
    (previous ? previous->next_sibling_ : first_child_) = child->next_sibling_;
    // Removing the last child moves the tail back, to null when it was the only one; otherwise the
    // next link_child would write into the detached node.
    if (last_child_ == child) last_child_ = previous;
    child->next_sibling_ = nullptr;
    child->parent_ = nullptr;
}

VD_xml_node* VDXML_node::add_child(const wchar_t* name) {
    auto* child = new VDXML_node(name);
    link_child(child);
    return child;
}

void VDXML_node::append_child(VD_xml_node* node) {
    VDXML_node* child = impl(node);
    if (!child) return;
    // A node cannot become its own descendant: that would make the tree a cycle.
    for (VDXML_node* up = this; up; up = up->parent_)
        if (up == child) return;
    // Moving a node that still hangs elsewhere unlinks it there first, so no parent keeps a stale link.
    if (child->parent_) child->parent_->unlink_child(child);
    // Appending a node that is already a child here therefore moves it to the end.
    link_child(child);
}

void VDXML_node::remove_child(VD_xml_node* node) {
    VDXML_node* child = impl(node);
    // A node that belongs to another parent, or to none, is left as it is.
    if (child && child->parent_ == this) unlink_child(child);
}

VD_xml_node* VDXML_node::get_child(int index, const wchar_t* name) {
    if (index < 0) return nullptr;
    for (VDXML_node* c = first_child_; c; c = c->next_sibling_) {
        if (name && !vdxml::same_name(c->name_.c_str(), name)) continue;
        if (index-- == 0) return c;
    }
    return nullptr;
}

VD_xml_node* VDXML_node::get_next_sibling(const wchar_t* name) {
    for (VDXML_node* c = next_sibling_; c; c = c->next_sibling_)
        if (!name || vdxml::same_name(c->name_.c_str(), name)) return c;
    return nullptr;
}

// A child's whole subtree is searched before its next sibling. With children b and x, where b
// contains an x of its own, the inner x is returned.
VD_xml_node* VDXML_node::find_node(const wchar_t* name) {
    if (!name || !*name) return nullptr;
    for (VDXML_node* c = first_child_; c; c = c->next_sibling_) {
        if (vdxml::same_name(c->name_.c_str(), name)) return c;
        if (VD_xml_node* below = c->find_node(name)) return below;
    }
    return nullptr;
}

// A child without the attribute reads as empty text, so searching for an empty value finds it too.
VD_xml_node* VDXML_node::find_child_by_attribute(const wchar_t* name, const wchar_t* value) {
    for (VDXML_node* c = first_child_; c; c = c->next_sibling_)
        if (vdxml::same_name(c->get_attribute_value(name), value)) return c;
    return nullptr;
}

namespace {

// The first child of `node` whose name is the `count` characters at `step`.
VDXML_node* child_named(VDXML_node* node, const wchar_t* step, size_t count) {
    for (VDXML_node* c = node->first_child(); c; c = c->next_sibling())
        if (vdxml::same_name(c->name_text().c_str(), c->name_text().size(), step, count)) return c;
    return nullptr;
}

// Tries every child that matches the current step and backs out of dead ends. For "a/b" with two
// children a, of which only the second holds a b, the first attempt returns null and the loop goes
// on to the second.
VDXML_node* search_below(VDXML_node* node, const wchar_t* path) {
    while (*path == L'/') ++path;
    // No step is left, so the node reached is the match; a path that is empty or only slashes
    // yields the starting node.
    if (!*path) return node;
    const wchar_t* end = path;
    while (*end && *end != L'/') ++end;
    const size_t count = static_cast<size_t>(end - path);
    for (VDXML_node* c = node->first_child(); c; c = c->next_sibling()) {
        if (!vdxml::same_name(c->name_text().c_str(), c->name_text().size(), path, count)) continue;
        // `end` stands on the slash or the terminator, and the nested call skips the slash.
        if (VDXML_node* found = search_below(c, end)) return found;
    }
    return nullptr;
}

}  // namespace

// Commits to the first child of each name and never goes back, unlike search_below. An empty path
// returns this node.
VD_xml_node* VDXML_node::select_path(const wchar_t* path) {
    if (!path) return nullptr;
    VDXML_node* node = this;
    while (*path) {
        if (*path == L'/') {
            ++path;
            continue;
        }
        const wchar_t* end = path;
        while (*end && *end != L'/') ++end;
        node = child_named(node, path, static_cast<size_t>(end - path));
        if (!node) return nullptr;
        path = end;
    }
    return node;
}

VD_xml_node* VDXML_node::search_path(const wchar_t* path) { return path ? search_below(this, path) : nullptr; }

// --- copies and comparisons ------------------------------------------------------------------------

VD_xml_node* VDXML_node::copy_node(VD_xml_node* source, VD_xml_node* new_parent) {
    VDXML_node* from = impl(source);
    if (!from || !new_parent) return nullptr;
    // Copies this one node; copy_children adds what lies below it.
    VD_xml_node* copy = new_parent->add_child(from->get_name());
    copy->set_value(from->get_value());
    for (VDXML_attrib* a = from->first_attribute_; a; a = a->next_)
        if (!copy->set_attribute(a->name_.c_str(), a->value_.c_str())) return nullptr;
    return copy;
}

int VDXML_node::copy_children(VD_xml_node* source, VD_xml_node* target, const wchar_t* name) {
    VDXML_node* from = impl(source);
    if (!from || !target) return 0;
    // Only the children present now are copied, so copying a node into itself or into its own
    // subtree ends.
    VDXML_node* last = from->last_child_;
    for (VDXML_node* c = from->first_child_; c; c = c->next_sibling_) {
        if (!name || vdxml::same_name(c->name_.c_str(), name)) {
            VD_xml_node* copy = copy_node(c, target);
            // The name filter applies to the top level only: below a chosen child everything is
            // copied, hence the null.
            if (!copy || !copy_children(c, copy, nullptr)) return 0;
        }
        if (c == last) break;
    }
    return 1;
}

void VDXML_node::destroy() {
    // Destroying a node that is still attached would leave its parent pointing at freed memory.
    if (parent_) parent_->unlink_child(this);
    delete this;
}

// Compares the node names as well, and the attributes pairwise in list order: a="1" b="2" does not
// equal b="2" a="1".
bool VDXML_node::same_attributes(VD_xml_node* other) {
    VDXML_node* o = impl(other);
    if (!o || !vdxml::same_name(name_.c_str(), name_.size(), o->name_.c_str(), o->name_.size())) return false;
    VDXML_attrib* a = first_attribute_;
    VDXML_attrib* b = o->first_attribute_;
    for (; a && b; a = a->next_, b = b->next_) {
        if (!vdxml::same_name(a->name_.c_str(), a->name_.size(), b->name_.c_str(), b->name_.size())) return false;
        if (!vdxml::same_name(a->value_.c_str(), a->value_.size(), b->value_.c_str(), b->value_.size())) return false;
    }
    // Both lists must end together; a surplus attribute on either side makes the nodes different.
    return !a && !b;
}

bool VDXML_node::same_tree(VD_xml_node* other) {
    // This also rejects a null `other`, which the cast and dereference below depend on.
    if (!same_attributes(other)) return false;
    VDXML_node* a = first_child_;
    VDXML_node* b = impl(other)->first_child_;
    for (; a && b; a = a->next_sibling_, b = b->next_sibling_)
        if (!a->same_tree(b)) return false;
    // Two children against three fail here even when the first two pairs match.
    return !a && !b;
}
