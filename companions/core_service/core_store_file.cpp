#include "core_store_file.h"

#include "vd_secret.h"
#include "vd_security.h"
#include "vd_xml.h"

#include <bcrypt.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

HRESULT last_error_or(HRESULT fallback) {
    const DWORD error = GetLastError();
    // HRESULT_FROM_WIN32(0) is S_OK, so a failed call that left no error code would read as
    // success without the fallback.
    return error ? HRESULT_FROM_WIN32(error) : fallback;
}

// UTF-8 XML under the declaration the store keeps. Only elements, attributes and texts are written,
// which is all a store holds.
void append_escaped(vd::secret_string& out, const wchar_t* text) {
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

void write_element(vd::secret_string& out, VD_xml_node* node, int depth) {
    out.append(static_cast<size_t>(depth) * 2, L' ');
    out += L"<";
    out += node->get_name();
    for (int i = 0; VD_xml_attrib* a = node->get_attribute(i, nullptr); ++i) {
        out += L" ";
        out += a->get_name();
        out += L"=\"";
        append_escaped(out, a->get_value());
        out += L"\"";
    }
    if (!node->has_children()) {
        out += L">";
        append_escaped(out, node->get_value());
        out += L"</";
        out += node->get_name();
        out += L">\n";
        return;
    }
    out += L">\n";
    for (VD_xml_node* c = node->get_child(0, nullptr); c; c = c->get_next_sibling(nullptr))
        write_element(out, c, depth + 1);
    out.append(static_cast<size_t>(depth) * 2, L' ');
    out += L"</";
    out += node->get_name();
    out += L">\n";
}

bool to_utf8(const vd::secret_string& text, vd::secret_narrow& out) {
    if (text.empty()) return true;
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    out.resize(static_cast<size_t>(n));
    return WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr) == n;
}

// A name beside the store that no one else uses: the store's name, a random part, ".tmp".
HRESULT temporary_name(const VD_string& path, std::wstring& out) {
    ULONGLONG random = 0;
    const NTSTATUS status =
        BCryptGenRandom(nullptr, reinterpret_cast<BYTE*>(&random), sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return HRESULT_FROM_NT(status);
    wchar_t suffix[40];
    // A dot, 16 hex digits and .tmp make 21 characters, well within 40. _snwprintf adds no
    // terminator when the text fills the buffer, hence the explicit one.
    _snwprintf(suffix, 40, L".%016llx.tmp", random);
    suffix[39] = 0;
    // Staying in the store's directory keeps the file on the same volume, where MoveFileExW can
    // rename it; without permission to copy, a move to another volume fails.
    out = std::wstring(path.get_string()) + suffix;
    return S_OK;
}

HRESULT write_all(HANDLE file, const vd::secret_narrow& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(bytes.size() - done > (1u << 30) ? (1u << 30) : bytes.size() - done);
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return last_error_or(E_FAIL);
        if (written == 0) return E_FAIL;
        done += written;
    }
    return FlushFileBuffers(file) ? S_OK : last_error_or(E_FAIL);
}

// Whether the file at `path` holds exactly `bytes`.
HRESULT holds_exactly(const std::wstring& path, const vd::secret_narrow& bytes) {
    vd::unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return last_error_or(E_FAIL);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return last_error_or(E_FAIL);
    if (static_cast<ULONGLONG>(size.QuadPart) != bytes.size()) return core_store_file::k_changed_meanwhile;
    vd::secret_narrow read;
    read.resize(bytes.size());
    size_t done = 0;
    while (done < read.size()) {
        DWORD got = 0;
        if (!ReadFile(file.get(), read.data() + done, static_cast<DWORD>(read.size() - done), &got, nullptr))
            return last_error_or(E_FAIL);
        if (got == 0) break;
        done += got;
    }
    return done == bytes.size() && read == bytes ? S_OK : core_store_file::k_changed_meanwhile;
}

HRESULT fingerprint_of_path(const VD_string& path, core_store_file::fingerprint& out) {
    // Asks for attributes only and shares everything, so the fingerprint can be taken while others
    // have the store open.
    vd::unique_file file(CreateFileW(path.get_string(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return last_error_or(E_FAIL);
    return core_store_file::fingerprint_of(file.get(), out);
}

}  // namespace

namespace core_store_file {

bool running_under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this name and the one of Windows does not. GetModuleHandleW adds no
    // reference, so there is nothing to free.
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// A constructor has no return value, so a failure is left in status_; callers check status()
// before they use the descriptor or the accounts.
store_security::store_security() {
    vd::last_error_keeper keep;
    auto add_well_known = [this](WELL_KNOWN_SID_TYPE type) {
        std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
        DWORD size = static_cast<DWORD>(sid.size());
        if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return false;
        sid.resize(size);
        trustees_.push_back(std::move(sid));
        return true;
    };
    if (!add_well_known(WinLocalSystemSid) || !add_well_known(WinBuiltinAdministratorsSid)) {
        status_ = last_error_or(E_FAIL);
        return;
    }
    // Windows gets two accounts, Wine a third from get_user_sid. Both the descriptor and the later
    // check follow this list.
    if (running_under_wine()) {
        PSID user = get_user_sid();
        if (!user) {
            status_ = last_error_or(E_FAIL);
            return;
        }
        const auto* bytes = static_cast<const BYTE*>(user);
        // The bytes are copied, since the SID itself is freed on the next line.
        trustees_.emplace_back(bytes, bytes + GetLengthSid(user));
        free_user_sid(user);
    }
    // P keeps entries of the parent directory from being inherited, so the list holds just what is
    // added here. Each account gets one entry for full access; for the local system it reads
    // (A;;FA;;;S-1-5-18).
    std::wstring sddl = L"D:P";
    for (auto& sid : trustees_) {
        wchar_t* text = nullptr;
        if (!ConvertSidToStringSidW(sid.data(), &text)) {
            status_ = last_error_or(E_FAIL);
            return;
        }
        vd::unique_hlocal owned(text);
        sddl += L"(A;;FA;;;";
        sddl += text;
        sddl += L")";
    }
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
        status_ = last_error_or(E_FAIL);
        return;
    }
    descriptor_.reset(sd);
    attributes_.nLength = sizeof attributes_;
    // Points to the memory that descriptor_ owns, so the attributes are good only as long as this
    // object lives.
    attributes_.lpSecurityDescriptor = sd;
    attributes_.bInheritHandle = FALSE;
}

bool store_security::trusts(PSID sid) const {
    for (const auto& trustee : trustees_)
        if (EqualSid(sid, const_cast<BYTE*>(trustee.data()))) return true;
    return false;
}

HRESULT fingerprint_of(HANDLE file, fingerprint& out) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return last_error_or(E_FAIL);
    out.volume = info.dwVolumeSerialNumber;
    // Each pair of 32-bit halves becomes one number: high 1 and low 5 give 0x100000005. The index
    // tells a file put in the store's place from the one that was read, even if size and time
    // agree.
    out.index = (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    out.size = (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    out.written = (static_cast<ULONGLONG>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    return S_OK;
}

HRESULT content_fingerprint_of(HANDLE file, fingerprint& out) {
    // The same fields GetFileInformationByHandle fills: the index from the file's internal information,
    // the size from its standard and the last write from its basic information.
    struct internal_information {
        LARGE_INTEGER index;
    } internal{};
    IO_STATUS_BLOCK io{};
    constexpr auto file_internal_information = static_cast<FILE_INFORMATION_CLASS>(6);
    const NTSTATUS status = NtQueryInformationFile(file, &io, &internal, sizeof internal, file_internal_information);
    if (status < 0) return HRESULT_FROM_NT(status);
    FILE_STANDARD_INFO standard{};
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
        return last_error_or(E_FAIL);
    // Stays 0 until add_volume fills it in, which has to happen before rewrite gets this
    // fingerprint. The other fields must give the same numbers as fingerprint_of, because the two
    // are compared.
    out.volume = 0;
    out.index = static_cast<ULONGLONG>(internal.index.QuadPart);
    out.size = static_cast<ULONGLONG>(standard.EndOfFile.QuadPart);
    out.written = static_cast<ULONGLONG>(basic.LastWriteTime.QuadPart);
    return S_OK;
}

HRESULT add_volume(HANDLE file, fingerprint& out) {
    fingerprint whole;
    const HRESULT hr = fingerprint_of(file, whole);
    if (FAILED(hr)) return hr;
    // Only the serial is taken over. Index, size and time stay as they were at the reading, so a
    // later change still shows as a difference.
    out.volume = whole.volume;
    return S_OK;
}

HRESULT rewrite(const VD_string& path, VD_xml_node* top, const fingerprint* expected) {
    if (path.is_empty() || !top) return E_INVALIDARG;
    store_security security;
    if (FAILED(security.status())) return security.status();

    // The store's text: zeroed as it goes (growth included), since a store being rewritten may still
    // carry an earlier build's secrets until the very rewrite that protects them.
    vd::secret_string text;
    vd::secret_narrow bytes;
    text += L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    write_element(text, top, 0);
    if (!to_utf8(text, bytes)) return last_error_or(E_FAIL);

    std::wstring temp;
    HRESULT hr = temporary_name(path, temp);
    if (FAILED(hr)) return hr;
    {
        vd::unique_file file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return last_error_or(E_FAIL);
        hr = write_all(file.get(), bytes);
    }
    if (SUCCEEDED(hr) && expected) {
        fingerprint now;
        hr = fingerprint_of_path(path, now);
        if (SUCCEEDED(hr) && !(now == *expected)) hr = k_changed_meanwhile;
    }
    if (SUCCEEDED(hr) &&
        !MoveFileExW(temp.c_str(), path.get_string(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        hr = last_error_or(E_FAIL);
    if (FAILED(hr)) {
        DeleteFileW(temp.c_str());
        return hr;
    }
    hr = holds_exactly(path.get_string(), bytes);
    return SUCCEEDED(hr) ? check_security(path) : hr;
}

HRESULT check_security(const VD_string& path) {
    store_security security;
    if (FAILED(security.status())) return security.status();
    DWORD needed = 0;
    // Expected to fail: it only reports the size. If needed stays 0, the file itself could not be
    // queried.
    GetFileSecurityW(path.get_string(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    if (needed == 0) return last_error_or(E_FAIL);
    std::vector<BYTE> buffer(needed);
    if (!GetFileSecurityW(path.get_string(), DACL_SECURITY_INFORMATION, buffer.data(), needed, &needed))
        return last_error_or(E_FAIL);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(buffer.data(), &present, &dacl, &defaulted)) return last_error_or(E_FAIL);
    // A missing or null list grants everyone full access, so it is refused. An empty list grants
    // nothing and passes, as the loop then has no round.
    if (!present || !dacl) return k_insecure;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return last_error_or(E_FAIL);
        const BYTE type = static_cast<ACE_HEADER*>(ace)->AceType;
        // A deny entry only takes access away, so its account does not matter.
        if (type == ACCESS_DENIED_ACE_TYPE) continue;
        // Other entry types may lay out their fields differently, and the cast below holds only
        // for this one.
        if (type != ACCESS_ALLOWED_ACE_TYPE) return k_insecure;
        if (!security.trusts(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart)) return k_insecure;
    }
    return S_OK;
}

HRESULT secure(const VD_string& path) {
    store_security security;
    if (FAILED(security.status())) return security.status();
    // SetFileSecurityW, not SetNamedSecurityInfoW: Wine answers the latter with success for files and
    // changes nothing.
    if (!SetFileSecurityW(path.get_string(), DACL_SECURITY_INFORMATION, security.descriptor()))
        return last_error_or(E_FAIL);
    // The call's success is not enough; the list is read back from the file and checked entry by
    // entry.
    return check_security(path);
}

}  // namespace core_store_file
