/*
 * Writes and removes registry keys and values as installable entries, and combines them into lists
 * that install forwards and uninstall backwards. The single entries reach the registry through
 * shared helpers that choose the registry view, trace the outcome and return the Win32 error code,
 * with 0 for success. Uninstalling something already absent counts as success, so it can be
 * repeated. A COM class is such a list, made of one key tree and three string values.
 */
#include "vd_reg_entry.h"

#include "vd_guid.h"
#include "vd_handle.h"
#include "vd_trace.h"

#include <new>

namespace {

constexpr REGSAM k_access = 0x2001F;  // read control, query, set, create subkey, enumerate, notify
// The rights of k_access without set and create subkey: 0x2001F less 0x6.
constexpr REGSAM k_read = 0x20019;
constexpr REGSAM k_32bit_view = 0x200;

// Views 1 and 2 add the 32-bit flag; for any other value, 0 included, the system's default view
// for the process applies.
bool is_32bit_view(DWORD view) { return view == 1 || view == 2; }

const wchar_t* root_name(HKEY root) {
    if (root == HKEY_CLASSES_ROOT) return L"HKEY_CLASSES_ROOT";
    if (root == HKEY_CURRENT_USER) return L"HKEY_CURRENT_USER";
    if (root == HKEY_LOCAL_MACHINE) return L"HKEY_LOCAL_MACHINE";
    // Subkeys deleted during the recursion of delete_tree have an open key as their root and are
    // traced this way.
    return L"(Handle)";
}

// The success line of a key operation, or its failure line followed by the error line.
void trace_key_outcome(const wchar_t* name, LONG rc, REGSAM sam, HKEY root, const wchar_t* path,
                       const wchar_t* success_format, const wchar_t* failure_format) {
    // The formats must match these arguments: success takes access, root and path, while failure
    // takes the error code in front of them. A mismatch would make the trace read the wrong
    // arguments.
    if (rc == ERROR_SUCCESS) {
        VD_trace::message(name, success_format, sam, root_name(root), path);
    } else {
        VD_trace::message(name, failure_format, rc, sam, root_name(root), path);
        VD_trace::error(name, static_cast<DWORD>(rc));
    }
}

}  // namespace

LONG VD_reg_entry::create_key(DWORD view, HKEY root, const wchar_t* path, HKEY* out, DWORD volatile_key) {
    constexpr wchar_t name[] = L"VD_reg_entry::create_key";
    const REGSAM sam = k_access | (is_32bit_view(view) ? k_32bit_view : 0);
    // Only the exact value 1 makes the key volatile, that is, gone after a restart; any other
    // value gives a lasting key.
    const DWORD options = volatile_key == 1 ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE;
    // An existing key is opened rather than refused and missing parent keys are created, so
    // installing twice works.
    const LONG rc = RegCreateKeyExW(root, path, 0, nullptr, options, sam, nullptr, out, nullptr);
    trace_key_outcome(name, rc, sam, root, path, L"Successfully created registry key, samDesired %08X root: %s name %s\n",
                      L"Failed to create registry key, error %d samDesired %08X root: %s name %s\n");
    return rc;
}

LONG VD_reg_entry::open_key(DWORD view, HKEY root, const wchar_t* path, HKEY* out, DWORD read_only) {
    constexpr wchar_t name[] = L"VD_reg_entry::open_key";
    // Any non-zero read_only drops the rights to set values and create subkeys.
    const REGSAM sam = (read_only ? k_read : k_access) | (is_32bit_view(view) ? k_32bit_view : 0);
    const LONG rc = RegOpenKeyExW(root, path, 0, sam, out);
    trace_key_outcome(name, rc, sam, root, path, L"Successfully opened registry key, samDesired %08X root: %s name %s\n",
                      L"Failed to open registry key, error %d samDesired %08X root: %s name %s\n");
    return rc;
}

LONG VD_reg_entry::delete_key(DWORD view, HKEY root, const wchar_t* path) {
    constexpr wchar_t name[] = L"VD_reg_entry::delete_key";
    // Windows refuses to delete a key that still has subkeys; delete_tree relies on that refusal.
    const LONG rc = RegDeleteKeyExW(root, path, is_32bit_view(view) ? k_32bit_view : 0, 0);
    if (rc != ERROR_SUCCESS) {
        VD_trace::message(name, L"Failed to delete registry key, error %d root: %s name %s\n", rc, root_name(root), path);
        VD_trace::error(name, static_cast<DWORD>(rc));
    }
    return rc;
}

// ---------------------------------------------------------------------------------------------------

LONG VD_reg_key_tree_entry::install() {
    VD_trace::enter(L"VD_reg_key_tree_entry::install", 0, L"Key: %s\n", path_.get_string());
    vd::unique_hkey key;
    const LONG rc = create_key(view_, root_, path_.get_string(), key.put(), 0);
    if (rc == ERROR_SUCCESS) return 0;
    VD_trace::message(L"VD_reg_key_tree_entry::install", L"Failed to create key: %s\n", path_.get_string());
    VD_trace::error(L"VD_reg_key_tree_entry::install", static_cast<DWORD>(rc));
    return rc;
}

// Tries a plain delete first, which is enough for a key without subkeys. Otherwise it empties the
// key depth first and tries again. For a class key holding InprocServer32, the first delete fails,
// the subkey is deleted, the enumeration finds nothing more and the last delete succeeds.
LONG VD_reg_key_tree_entry::delete_tree(HKEY root, const wchar_t* path) {
    if (delete_key(view_, root, path) == ERROR_SUCCESS) return 0;
    vd::unique_hkey key;
    if (open_key(view_, root, path, key.put(), 0) == ERROR_SUCCESS) {
        // Registry key names have at most 255 characters, so 256 leaves room for the terminator.
        wchar_t sub[256];
        for (;;) {
            // Set again on each pass because the enumeration overwrites it with the length of the
            // name found.
            DWORD len = 256;
            // The index stays 0 because each deleted subkey moves the next one to the front;
            // counting up would skip some.
            if (RegEnumKeyExW(key.get(), 0, sub, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            // Stopping on a failed child is needed to end the loop, as index 0 would return the
            // same subkey again.
            if (delete_tree(key.get(), sub) != ERROR_SUCCESS) break;
        }
        // Closes this handle before the key itself is deleted.
        key.reset();
    }
    // The result comes from this last attempt: a subkey that could not be removed makes it fail,
    // and a key that never existed gives ERROR_FILE_NOT_FOUND, which uninstall accepts.
    return delete_key(view_, root, path);
}

LONG VD_reg_key_tree_entry::uninstall() {
    VD_trace::enter(L"VD_reg_key_tree_entry::uninstall", 0, L"Key: %s\n", path_.get_string());
    const LONG rc = delete_tree(root_, path_.get_string());
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return 0;
    VD_trace::message(L"VD_reg_key_tree_entry::uninstall", L"Failed to delete key: %s\n", path_.get_string());
    VD_trace::error(L"VD_reg_key_tree_entry::uninstall", static_cast<DWORD>(rc));
    return rc;
}

VD_reg_entry* VD_reg_key_tree_entry::clone() const { return new (std::nothrow) VD_reg_key_tree_entry(view_, root_, path_); }

// ---------------------------------------------------------------------------------------------------

LONG VD_reg_sz_entry::install() {
    constexpr wchar_t name[] = L"VD_reg_sz_entry::install";
    VD_trace::enter(name, 0, L"Key: %s, Value: %s\n", key_.get_string(), name_.get_string());
    vd::unique_hkey key;
    LONG rc = create_key(view_, root_, key_.get_string(), key.put(), 0);
    if (rc != ERROR_SUCCESS) {
        VD_trace::message(name, L"Failed to create key: %s\n", key_.get_string());
        VD_trace::error(name, static_cast<DWORD>(rc));
        return rc;
    }
    // REG_SZ data is sized in bytes and includes the terminator: "Apartment" has 9 characters, so
    // (9 + 1) * 2 = 20.
    const DWORD bytes = static_cast<DWORD>((data_.length() + 1) * sizeof(wchar_t));
    rc = RegSetValueExW(key.get(), name_.get_string(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(data_.get_string() ? data_.get_string() : L""), bytes);
    key.reset();
    if (rc != ERROR_SUCCESS) {
        VD_trace::message(name, L"Failed to set value: %s\n", name_.get_string());
        VD_trace::error(name, static_cast<DWORD>(rc));
        return rc;
    }
    return 0;
}

LONG VD_reg_sz_entry::uninstall() {
    constexpr wchar_t name[] = L"VD_reg_sz_entry::uninstall";
    VD_trace::enter(name, 0, L"Key: %s, Value: %s\n", key_.get_string(), name_.get_string());
    vd::unique_hkey key;
    LONG rc = open_key(view_, root_, key_.get_string(), key.put(), 0);
    // Without the key there can be no value, so there is nothing left to remove.
    if (rc == ERROR_FILE_NOT_FOUND) return 0;
    if (rc != ERROR_SUCCESS) {
        VD_trace::message(name, L"Failed to open key: %s\n", key_.get_string());
        VD_trace::error(name, static_cast<DWORD>(rc));
        return rc;
    }
    // Only the value goes; the key stays, and removing it is the work of a key tree entry.
    rc = RegDeleteValueW(key.get(), name_.get_string());
    if (rc == ERROR_FILE_NOT_FOUND) rc = 0;
    key.reset();
    if (rc != ERROR_SUCCESS) {
        VD_trace::message(name, L"Failed to delete value: %s\n", name_.get_string());
        VD_trace::error(name, static_cast<DWORD>(rc));
        return rc;
    }
    return 0;
}

VD_reg_entry* VD_reg_sz_entry::clone() const { return new (std::nothrow) VD_reg_sz_entry(view_, root_, key_, name_, data_); }

// ---------------------------------------------------------------------------------------------------

LONG VD_reg_entries::install() {
    for (size_t i = 0; i < entries_.size(); ++i) {
        VD_trace::message(L"VD_reg_entries::install", L"Installing entry: %d\n", static_cast<int>(i));
        // The first failure ends the installation with its code, and later entries are not tried.
        if (const LONG rc = entries_[i]->install()) return rc;
    }
    return 0;
}

LONG VD_reg_entries::uninstall() {
    LONG rc = 0;
    int counter = 0;
    // Backwards, so that what was installed last goes first. The test runs before the decrement
    // takes effect, so the unsigned index stops after 0 without wrapping, and an empty list is
    // skipped. A failing entry does not stop the others.
    for (size_t i = entries_.size(); i-- > 0;) {
        VD_trace::message(L"VD_reg_entries::uninstall", L"Uninstalling entry (from end): %d\n", counter++);
        rc = entries_[i]->uninstall();
    }
    return rc;
}

VD_reg_entry* VD_reg_entries::clone() const {
    // Owns the partial copy, so any early return frees the entries cloned so far. Null means that
    // memory ran out; otherwise the caller owns the result.
    std::unique_ptr<VD_reg_entries> copy(new (std::nothrow) VD_reg_entries());
    if (!copy) return nullptr;
    try {
        for (const auto& e : entries_) {
            std::unique_ptr<VD_reg_entry> c(e->clone());
            if (!c) return nullptr;
            copy->add(std::move(c));
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return copy.release();
}

// ---------------------------------------------------------------------------------------------------

VD_reg_com_entry::VD_reg_com_entry(DWORD view, const GUID& clsid, const VD_string& class_name,
                                   const VD_string& server_path) {
    const VD_string key = VD_stringf(L"SOFTWARE\\Classes\\CLSID\\%s", VD_guid(clsid).get_string());
    const VD_string server_key = key + L"\\InprocServer32";
    // The key tree has to be the first entry: uninstalling backwards removes the three values,
    // then this entry deletes the class key together with InprocServer32, which no other entry
    // deletes.
    add(std::make_unique<VD_reg_key_tree_entry>(view, HKEY_LOCAL_MACHINE, key));
    add(std::make_unique<VD_reg_sz_entry>(view, HKEY_LOCAL_MACHINE, key, VD_string(L""), class_name));
    add(std::make_unique<VD_reg_sz_entry>(view, HKEY_LOCAL_MACHINE, server_key, VD_string(L""), server_path));
    // Tells COM to create and call the objects in a single-threaded apartment.
    add(std::make_unique<VD_reg_sz_entry>(view, HKEY_LOCAL_MACHINE, server_key, VD_string(L"ThreadingModel"),
                                          VD_string(L"Apartment")));
}
