#pragma once
// The keys the driver library may hand to the volume, and the keys of CD-ROM volumes, as the core store
// holds them (found and read as the core service finds and reads it, companions/core_service).
#include "vd_string.h"
#include "vd_win.h"

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class DL_key_store {
public:
    using material_bytes = vd::secret_array<BYTE, 32>;  // zeroed when it goes, on every path

    DL_key_store() = default;
    ~DL_key_store();
    DL_key_store(DL_key_store&&) noexcept = default;
    DL_key_store& operator=(DL_key_store&&) noexcept = default;

    // Reads the core store; a missing or unreadable store holds no keys.
    static DL_key_store load();
    // The store as its file is now. The process keeps the last one read and reads the file again only when
    // its path, size or write time changed, so the objects of one process do not each read and parse the
    // same file. A file written in the last seconds is not kept (a rewrite in the same step of the file
    // system's clock would keep its write time), nor is a store that holds a plain secret: between calls
    // the process holds no secret in the clear, only the protected texts, which material() reads back.
    static std::shared_ptr<const DL_key_store> current();

    // The volume's 32 bytes of material for a key: SHA-256 of the key's secret. False when the store has
    // no secret for it or its protected secret does not unprotect. A protected secret is unprotected here,
    // each time it is asked for, and its clear bytes are wiped before this returns.
    bool material(const GUID& key, material_bytes& out) const;
    // Every key that has a secret (a protected one not yet read back included).
    std::vector<GUID> keys() const;
    // The key of the CD-ROM volume in a drive; false when the store names none.
    bool volume_key(wchar_t drive, GUID& out) const;

private:

    struct secret_entry {
        GUID id;
        vd::secret_bytes secret;  // a plain secret of an earlier store
        VD_string protected_text;  // else the protected form, read back only when the material is asked
    };
    struct volume_entry {
        wchar_t drive;
        GUID id;
    };

    // The entry of a key, or null; through the index, so that reading a store of many keys and asking it
    // for each of them stay linear.
    const secret_entry* entry_of(const GUID& key) const;
    bool holds_plain_secret() const;
    static std::string index_key(const GUID& key);

    std::vector<secret_entry> secrets_;
    std::unordered_map<std::string, size_t> index_;  // the GUID's 16 bytes -> position in secrets_
    std::vector<volume_entry> volumes_;
};
