/*
 * Copies the SID of the process's user out of its token and builds from it a DACL for named
 * mutexes and events. The shared_object_security constructor writes the DACL as SDDL text, has the
 * system convert it, and keeps the result in descriptor_, to which attributes_ points. The pointer
 * that get() returns is therefore valid only while the object lives.
 */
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

shared_object_security::shared_object_security(shared_object_kind kind) {
    last_error_keeper keep;  // building the descriptor must not disturb the caller's error
    const DWORD full = kind == shared_object_kind::mutex ? MUTEX_ALL_ACCESS : EVENT_ALL_ACCESS;
    const DWORD user = shared_object_user_rights(kind);

    // The creating user by SID: an ACE for CREATOR OWNER would only matter for inheritance.
    wchar_t creator[200] = L"";
    // Without a SID the creator text stays empty and the DACL simply lacks that entry.
    if (const unique_sid sid{get_user_sid()}) {
        wchar_t* text = nullptr;
        if (ConvertSidToStringSidW(sid.get(), &text)) {
            unique_hlocal owned(text);
            _snwprintf(creator, 200, L"(A;;0x%08lX;;;%s)", full, text);
            creator[199] = 0;
        }
    }
    wchar_t sddl[400];
    // For an event, user is SYNCHRONIZE | EVENT_MODIFY_STATE = 0x00100002.
    _snwprintf(sddl, 400, L"D:(A;;0x%08lX;;;SY)(A;;0x%08lX;;;BA)%s(A;;0x%08lX;;;WD)", full, full, creator, user);
    sddl[399] = 0;

    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) return;
    descriptor_.reset(sd);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = sd;
    attributes_.bInheritHandle = FALSE;
}

}  // namespace vd
