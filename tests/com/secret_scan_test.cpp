// No secret outlives its call: after each call that handles key material or a password returns, the
// whole readable memory of this host process holds no copy of any secret the test knows, in any of the
// forms code tends to leave behind (bytes, Base64, hex in either case, UTF-16 of each). The module and
// every companion it loads here (core service, driver library, crypto library, tag service) run in this
// process; the extractor stub's extraction runs here too, from its own sources.
//
// The secrets: the material of each key of the installed core store, unprotected by a child process of
// this test (so that the system's unprotection leaves nothing behind here), the key the driver library
// derives from it, and the self-extractor password. The test holds all of them XOR-masked only.
#include "crypto_lib.h"
#include "hx_identifiers.h"
#include "hx_se_file_manager.h"
#include "krc_engine.h"
#include "memory_scan.h"
#include "stub_extractor.h"
#include "test_support.h"
#include "vd_handle.h"
#include "vd_secret.h"

#include <bcrypt.h>
#include <dpapi.h>

#include <array>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

using testing_support::scratch_dir;

namespace {

// The password, masked at compile time: the clear text is in no section of this program.
template <size_t N>
struct masked_text {
    std::array<wchar_t, N> units{};
    constexpr explicit masked_text(const wchar_t (&text)[N]) {
        for (size_t i = 0; i < N; ++i) units[i] = static_cast<wchar_t>(text[i] ^ 0x5A5A);
    }
};
constexpr masked_text k_password(L"Sc\u00e4n-P\u00e4sswort \u00f6 4711!");

memory_scan::masked_secret password_secret() {
    memory_scan::masked_secret s{"password, UTF-16", {}};
    for (size_t i = 0; i + 1 < k_password.units.size(); ++i) {  // without the NUL
        s.masked.push_back(static_cast<unsigned char>(k_password.units[i] & 0xFF));
        s.masked.push_back(static_cast<unsigned char>(k_password.units[i] >> 8));
    }
    return s;
}

// --- the child that unprotects the store's key material -----------------------------------------------

const char k_entropy[] = "Qorlex core store key material 1";

std::vector<unsigned char> base64_decode(const std::string& text) {
    DWORD size = 0;
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr, &size,
                              nullptr, nullptr))
        return {};
    std::vector<unsigned char> out(size);
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, out.data(), &size,
                              nullptr, nullptr))
        return {};
    out.resize(size);
    return out;
}

std::vector<unsigned char> sha256(const std::vector<unsigned char>& data) {
    std::vector<unsigned char> out(32);
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
    BCryptHashData(hash, const_cast<unsigned char*>(data.data()), static_cast<ULONG>(data.size()), 0);
    BCryptFinishHash(hash, out.data(), 32, 0);
    BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return out;
}

std::string masked_hex(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        const unsigned char m = b ^ memory_scan::k_mask;
        out += digits[m >> 4];
        out += digits[m & 15];
    }
    return out;
}

// argv: the store, the output file. Each line of the output: a key's name, its material and the
// driver's key derived from it, both masked and in hex.
int unprotect_store(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const std::string store = testing_support::read_file(argv[0]);
    std::string out;
    for (size_t at = store.find("<key "); at != std::string::npos; at = store.find("<key ", at + 1)) {
        const size_t end = store.find("</key>", at);
        const std::string key = store.substr(at, end - at);
        const size_t name_at = key.find("<name>"), secret_at = key.find("<protected_secret>");
        if (name_at == std::string::npos || secret_at == std::string::npos) continue;
        const std::string name = key.substr(name_at + 6, key.find("</name>") - name_at - 6);
        const std::string text = key.substr(secret_at + 18, key.find("</protected_secret>") - secret_at - 18);
        std::vector<unsigned char> blob = base64_decode(text);
        DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
        DATA_BLOB extra{static_cast<DWORD>(sizeof k_entropy - 1), reinterpret_cast<BYTE*>(const_cast<char*>(k_entropy))};
        DATA_BLOB clear{};
        if (!CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &clear)) return 3;
        const std::vector<unsigned char> material(clear.pbData, clear.pbData + clear.cbData);
        LocalFree(clear.pbData);
        out += name + "\t" + masked_hex(material) + "\t" + masked_hex(sha256(material)) + "\n";
    }
    testing_support::write_file(argv[1], out);
    return out.empty() ? 4 : 0;
}
const testing_support::child_role unprotect_role(L"unprotect-store", unprotect_store);

std::vector<unsigned char> from_hex(const std::string& text) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::wstring installed_store() {
    wchar_t path[MAX_PATH] = {};
    DWORD size = sizeof path;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Halvorn\\Ormaline", L"CoreStore", RRF_RT_REG_SZ, nullptr, path,
                     &size) != ERROR_SUCCESS)
        return {};
    return path;
}

// The masked material of every key of the store, and the driver's key of each.
std::vector<memory_scan::masked_secret> store_secrets(const scratch_dir& dir) {
    const std::wstring out = dir / L"keys.txt";
    vd::unique_handle child = testing_support::start_child(L"unprotect-store", L"\"" + installed_store() + L"\" \"" + out + L"\"");
    EXPECT_EQ(testing_support::wait_child(child.get(), 60000), 0u);
    std::vector<memory_scan::masked_secret> secrets;
    const std::string lines = testing_support::read_file(out);
    for (size_t at = 0; at < lines.size();) {
        const size_t end = lines.find('\n', at), tab1 = lines.find('\t', at), tab2 = lines.find('\t', tab1 + 1);
        const std::string name = lines.substr(at, tab1 - at);
        secrets.push_back({name + " material", from_hex(lines.substr(tab1 + 1, tab2 - tab1 - 1))});
        secrets.push_back({name + " driver key", from_hex(lines.substr(tab2 + 1, end - tab2 - 1))});
        at = end + 1;
    }
    return secrets;
}

// {6B1A3C55-0D4E-4F21-9A77-1C2B3D4E5F60}, "Finance" of the installed store.
constexpr GUID k_finance = {0x6B1A3C55, 0x0D4E, 0x4F21, {0x9A, 0x77, 0x1C, 0x2B, 0x3D, 0x4E, 0x5F, 0x60}};

std::string hex_byte(unsigned char b) {
    char text[3];
    snprintf(text, sizeof text, "%02x", b);
    return text;
}

struct step {
    const char* name;
    std::function<void()> call;
};

class secret_scan : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(testing_support::volume_drive().empty()) << "the protected volume is not mounted";
        ASSERT_FALSE(installed_store().empty());
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_HxAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_HX_automation_ex5_i,
                                         automation_.put_void()));
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_HxAutomationDlp, nullptr, CLSCTX_INPROC_SERVER, IID_HX_automation_dlp_ex_i,
                                         dlp_.put_void()));
        const std::vector<memory_scan::masked_secret> keys = store_secrets(local_);
        ASSERT_GE(keys.size(), 2u);
        for (const auto& key : keys) forms_.add(key);
        password_ = reinterpret_cast<const wchar_t*>(forms_.add(password_secret()));
        forms_.add_utf8("password, UTF-8", password_);
    }

    std::string report(const std::vector<memory_scan::hit>& hits) {
        std::string text;
        for (const auto& h : hits) {
            char line[128];
            snprintf(line, sizeof line, " at %p in ", h.address);
            text += "  " + h.form + line + h.where + "\n";
            // With QORLEX_SCAN_CONTEXT set, the bytes around a hit (not the secret itself) tell whose
            // buffer it is: a hash block's padding, a structure's fields.
            if (getenv("QORLEX_SCAN_CONTEXT")) {
                const auto* p = static_cast<const unsigned char*>(h.address);
                for (int i = -64; i < 0; ++i) text += hex_byte(p[i]);
                text += " [the secret] ";
                for (int i = 0; i < 64; ++i) text += hex_byte(p[h.size + i]);
                text += "\n";
            }
        }
        return text;
    }

    testing_support::com_scope com_;
    scratch_dir local_;
    std::unique_ptr<scratch_dir> volume_ = std::make_unique<scratch_dir>(testing_support::volume_drive());
    vd::com_ptr<HX_automation_ex5_i> automation_;
    vd::com_ptr<HX_automation_dlp_ex_i> dlp_;
    memory_scan::secret_forms forms_;
    const wchar_t* password_ = nullptr;  // in the arena
};

std::wstring take(BSTR b) {
    vd::unique_bstr owned(b);
    return owned ? owned.get() : L"";
}

TEST_F(secret_scan, no_call_leaves_a_secret_in_the_host) {
    std::cout << "forms searched (" << forms_.count() << "):\n" << forms_.list();

    // The scan finds a copy where there is one: a deliberate copy of a key's material on the heap.
    {
        size_t size = 0;
        const unsigned char* form = forms_.first_form(size);
        std::vector<unsigned char> planted(form, form + size);
        const vd::zero_scope unplant(planted.data(), planted.size());
        bool found = false;
        for (const auto& h : forms_.scan()) found = found || h.address == planted.data();
        EXPECT_TRUE(found) << "the scan misses a planted copy";
        std::cout << "a planted copy of \"" << forms_.list().substr(2, forms_.list().find(" (") - 2) << "\" is "
                  << (found ? "found" : "MISSED") << "\n";
    }

    const std::wstring source = local_ / L"figures.txt";
    testing_support::write_file(source, std::string(100000, 'f'));
    const std::wstring attachments = local_ / L"attachments", extracted = local_ / L"extracted";
    const std::wstring archives = local_ / L"archives", unpacked = local_ / L"unpacked";
    for (const auto& folder : {attachments, extracted, archives, unpacked}) CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring on_volume = *volume_ / L"ledger.txt", wiped = *volume_ / L"wiped.txt";
    testing_support::write_file(on_volume, std::string(50000, 'l'));
    testing_support::write_file(wiped, std::string(50000, 'w'));
    std::wstring attachment, archive;

    const step steps[] = {
        {"create_attachment", [&] {
             BSTR name = nullptr;
             ASSERT_HR(S_OK, automation_->create_attachment(source.c_str(), attachments.c_str(), &k_finance, &name));
             attachment = attachments + L"\\" + take(name);
         }},
        {"extract_attachment", [&] {
             BSTR written = nullptr;
             ASSERT_HR(S_OK, automation_->extract_attachment(attachment.c_str(), extracted.c_str(), &written));
             take(written);
         }},
        {"create_selfextractor with a password", [&] {
             BSTR name = nullptr;
             ASSERT_HR(S_OK, automation_->create_selfextractor(source.c_str(), archives.c_str(), password_, &name));
             archive = archives + L"\\" + take(name);
         }},
        {"the stub's extraction", [&] {
             ASSERT_TRUE(Crypto_lib::init_with_factory(&krc::create_standard_factory));
             HX_se_file_manager file(archive.c_str());
             stub::extract_options options;
             options.destination = unpacked;
             options.quiet = true;
             stub::archive_extractor extractor(file, options, nullptr);
             ASSERT_EQ(extractor.run(password_), stub::outcome::extracted);
         }},
        {"encrypt_file", [&] { ASSERT_HR(S_OK, automation_->encrypt_file(on_volume.c_str(), &k_finance)); }},
        {"is_file_encrypted with a key id", [&] {
             DWORD state = 0;
             GUID key{};
             ASSERT_HR(S_OK, automation_->is_file_encrypted(on_volume.c_str(), &state, &key));
             EXPECT_EQ(state, 1u);
             EXPECT_TRUE(IsEqualGUID(key, k_finance));
         }},
        {"decrypt_file", [&] { ASSERT_HR(S_OK, automation_->decrypt_file(on_volume.c_str())); }},
        {"encrypt_file_with_wiping", [&] {
             ASSERT_HR(S_OK, automation_->encrypt_file_with_wiping(wiped.c_str(), &k_finance));
         }},
        {"the DLP calls", [&] {
             GUID key{};
             EXPECT_HR(S_OK, dlp_->get_special_key_guid(L"Finance", &key));
             BSTR folder = nullptr;
             dlp_->get_container_folder_name(&folder);
             take(folder);
         }},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.name);
        s.call();
        if (HasFatalFailure()) return;
        const std::vector<memory_scan::hit> hits = forms_.scan();
        std::cout << "after " << s.name << ": " << hits.size() << " hits in " << forms_.scanned_regions()
                  << " regions, " << forms_.scanned_bytes() / (1 << 20) << " MiB\n";
        EXPECT_TRUE(hits.empty()) << report(hits);
    }
}

}  // namespace

namespace {

// The password's units, unmasked one at a time as they are stored.
template <typename Put>
void spell_password(Put put) {
    for (size_t i = 0; i + 1 < k_password.units.size(); ++i) put(static_cast<wchar_t>(k_password.units[i] ^ 0x5A5A));
}

[[noreturn]] void fail_with_password_on_the_stack();

// The failing step runs far down the stack, below where the scan's own calls reach, so what it leaves
// there stays for the scan to see.
[[noreturn]] void fail_deep_down(int depth) {
    char room[16384];
    room[depth] = 1;
    if (depth > 0) fail_deep_down(depth - 1);
    if (room[0] == 2) throw std::logic_error("unreachable");
    fail_with_password_on_the_stack();
}

[[noreturn]] void fail_with_password_on_the_stack() {
    wchar_t typed[64] = {};
    const vd::zero_scope zero_typed(typed);
    size_t n = 0;
    spell_password([&](wchar_t c) { typed[n++] = c; });
    __asm__ __volatile__("" : : "r"(typed) : "memory");  // the text is really in the buffer when it throws
    throw std::runtime_error("the step after the password fails");
}

TEST_F(secret_scan, foundation_types_leave_no_copy_behind) {
    const step steps[] = {
        {"a secret text grown unit by unit", [] {
             vd::secret_string text;
             for (int round = 0; round < 8; ++round) spell_password([&](wchar_t c) { text.push_back(c); });
         }},
        {"a secret text copied, moved and cleared", [] {
             vd::secret_string text;
             spell_password([&](wchar_t c) { text += c; });
             vd::secret_string copy(text);
             vd::secret_string moved(std::move(copy));
             text.clear();
             moved.resize(3);
         }},
        {"secret bytes grown byte by byte", [] {
             vd::secret_bytes bytes;
             for (int round = 0; round < 8; ++round)
                 spell_password([&](wchar_t c) {
                     bytes.push_back(static_cast<unsigned char>(c & 0xFF));
                     bytes.push_back(static_cast<unsigned char>(c >> 8));
                 });
         }},
        {"a stack buffer left by an exception", [] {
             EXPECT_THROW(fail_deep_down(8), std::runtime_error);
         }},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.name);
        s.call();
        const std::vector<memory_scan::hit> hits = forms_.scan();
        std::cout << "after " << s.name << ": " << hits.size() << " hits\n";
        EXPECT_TRUE(hits.empty()) << report(hits);
    }
}

}  // namespace
