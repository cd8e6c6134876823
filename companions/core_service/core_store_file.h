#pragma once
// The core store on disk: who may open it, how its content is told apart from a later one, and how it
// is rewritten (a complete temporary file beside it, then a replace), so that a crash or a failed write
// never leaves a half-written store and a rewrite never lands over a store someone changed meanwhile.
#include "vd_handle.h"
#include "vd_string.h"
#include "vd_win.h"

#include <vector>

class VD_xml_node;

namespace core_store_file {

// The security of the store: a protected DACL granting full control to SYSTEM and the Administrators,
// and, under Wine (which runs every program as the one prefix user), to the calling user as well; no
// one else.
class store_security {
public:
    store_security();
    store_security(const store_security&) = delete;
    store_security& operator=(const store_security&) = delete;

    // S_OK, or why the descriptor could not be built (then nothing may be written).
    HRESULT status() const { return status_; }
    SECURITY_ATTRIBUTES* attributes() { return descriptor_ ? &attributes_ : nullptr; }
    PSECURITY_DESCRIPTOR descriptor() const { return descriptor_.get(); }
    // Whether the DACL grants this SID.
    bool trusts(PSID sid) const;

private:
    std::vector<std::vector<BYTE>> trustees_;
    vd::unique_hlocal descriptor_;
    SECURITY_ATTRIBUTES attributes_{};
    HRESULT status_ = S_OK;
};

// Whether the system under the process is Wine.
bool running_under_wine();

// What identifies one content of the file: the file itself, its size and its last write.
struct fingerprint {
    DWORD volume = 0;
    ULONGLONG index = 0;
    ULONGLONG size = 0;
    ULONGLONG written = 0;
    bool operator==(const fingerprint& other) const {
        return volume == other.volume && index == other.index && size == other.size && written == other.written;
    }
};
HRESULT fingerprint_of(HANDLE file, fingerprint& out);
// The same in two steps for a file that stays open between them: the content's part (file, size, last
// write) before it is read, which the file system answers from the open file, and the volume's part
// only for a reader that will compare, since under Wine the volume's serial number is a request to the
// mount manager in another process and costs more than reading a small store.
HRESULT content_fingerprint_of(HANDLE file, fingerprint& out);
HRESULT add_volume(HANDLE file, fingerprint& out);

// What rewrite answers when the store no longer is the one that was read (someone replaced or wrote it).
constexpr HRESULT k_changed_meanwhile = HRESULT_FROM_WIN32(ERROR_FILE_INVALID);

// Writes the "core_store" element `top` as the whole store at `path` (UTF-8 under its declaration) with
// the store's security, through a temporary file in the same folder that then replaces the store. With
// `expected`, the store is replaced only while it still is that content (else k_changed_meanwhile and
// the store stays as it is). The written file is read back and must hold exactly what was written and
// pass check_security.
HRESULT rewrite(const VD_string& path, VD_xml_node* top, const fingerprint* expected);

// What a store answers whose DACL (as the file system reports it back) lets in anyone the store's
// security does not name, or that has no DACL at all.
constexpr HRESULT k_insecure = HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR);

// S_OK when the file's DACL grants access to no one but the store's trustees; k_insecure otherwise.
HRESULT check_security(const VD_string& path);

// Gives the existing store at `path` the store's security without touching its content, and checks
// the outcome with check_security.
HRESULT secure(const VD_string& path);

}  // namespace core_store_file
