#include "vd_security.h"

#include <cstdio>
#include <cwchar>
#include <memory>
#include <new>

PSID get_user_sid() {
    vd::unique_handle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId()));
    if (!process) return nullptr;
    vd::unique_handle token;
    if (!OpenProcessToken(process.get(), TOKEN_READ | TOKEN_QUERY, token.put())) return nullptr;
    DWORD size = 0;
    // Called without a buffer only to learn the size; the call itself is expected to fail, so size
    // is tested instead of its result.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return nullptr;
    // The token's buffer, and the copy handed out: freed on every path that does not hand it out.
    const std::unique_ptr<BYTE[]> user(new (std::nothrow) BYTE[size]);
    if (!user) {
        SetLastError(ERROR_OUTOFMEMORY);  // 14
        return nullptr;
    }
    if (!GetTokenInformation(token.get(), TokenUser, user.get(), size, &size)) return nullptr;
    // This SID lies inside the user buffer, which is freed on return, hence the copy.
    PSID source = reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid;
    const DWORD length = GetLengthSid(source);
    std::unique_ptr<BYTE[]> copy(new (std::nothrow) BYTE[length]);
    if (!copy) {
        SetLastError(ERROR_OUTOFMEMORY);  // 14
        return nullptr;
    }
    if (!CopySid(length, copy.get(), source)) {
        // Freeing the copy could change the last error that CopySid set.
        vd::last_error_keeper keep;
        copy.reset();
        return nullptr;
    }
    return copy.release();
}

void free_user_sid(PSID sid) { delete[] static_cast<BYTE*>(sid); }

namespace vd {

DWORD shared_object_user_rights(shared_object_kind kind) {
    return kind == shared_object_kind::mutex ? (SYNCHRONIZE | MUTEX_MODIFY_STATE) : (SYNCHRONIZE | EVENT_MODIFY_STATE);
}

namespace {

// The descriptor of a kind for the process's user, or null when it cannot be built; `complete` tells
// whether it names the user (without the user's SID it is built without that entry, and not kept).
PSECURITY_DESCRIPTOR build_descriptor(shared_object_kind kind, bool& complete) {
    complete = false;
    const DWORD full = kind == shared_object_kind::mutex ? MUTEX_ALL_ACCESS : EVENT_ALL_ACCESS;
    const DWORD user = shared_object_user_rights(kind);

    // The creating user by SID: an ACE for CREATOR OWNER would only matter for inheritance.
    wchar_t creator[200] = L"";
    if (const unique_sid sid{get_user_sid()}) {
        wchar_t* text = nullptr;
        if (ConvertSidToStringSidW(sid.get(), &text)) {
            unique_hlocal owned(text);
            _snwprintf(creator, 200, L"(A;;0x%08lX;;;%s)", full, text);
            creator[199] = 0;
            complete = true;
        }
    }
    wchar_t sddl[400];
    _snwprintf(sddl, 400, L"D:(A;;0x%08lX;;;SY)(A;;0x%08lX;;;BA)%s(A;;0x%08lX;;;WD)", full, full, creator, user);
    sddl[399] = 0;

    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) return nullptr;
    return sd;
}

// One descriptor per kind for the life of the module: building it asked the token for the user, converted
// the SID and parsed the descriptor's text for every mutex and event made (three per core service
// request). A descriptor that cannot be built is tried again the next time.
class descriptor_cache {
public:
    descriptor_cache() = default;
    ~descriptor_cache() {
        for (PSECURITY_DESCRIPTOR& d : built_)
            if (d) LocalFree(d);
    }
    descriptor_cache(const descriptor_cache&) = delete;
    descriptor_cache& operator=(const descriptor_cache&) = delete;

    // The kept descriptor; else one built for this use only, handed to `own`.
    PSECURITY_DESCRIPTOR get(shared_object_kind kind, unique_hlocal& own) {
        PSECURITY_DESCRIPTOR& slot = built_[kind == shared_object_kind::mutex ? 0 : 1];
        AcquireSRWLockExclusive(&lock_);
        if (!slot) {
            bool complete = false;
            PSECURITY_DESCRIPTOR sd = build_descriptor(kind, complete);
            if (complete)
                slot = sd;
            else
                own.reset(sd);
        }
        PSECURITY_DESCRIPTOR sd = slot ? slot : own.get();
        ReleaseSRWLockExclusive(&lock_);
        return sd;
    }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
    PSECURITY_DESCRIPTOR built_[2] = {};
};

descriptor_cache& descriptors() {
    static descriptor_cache cache;
    return cache;
}

}  // namespace

shared_object_security::shared_object_security(shared_object_kind kind) {
    last_error_keeper keep;  // building the descriptor must not disturb the caller's error
    descriptor_ = descriptors().get(kind, owned_);
    if (!descriptor_) return;
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
}

}  // namespace vd
