// create_attachment and extract_attachment through COM, as a client reaches them, on the protected
// volume: the wrapped file comes back equal, with its tags, under a numbered name when the name is
// taken, and encrypted again under the original key or, when only the policy allows it, the protecting one.
#include "attachment_fixture.h"
#include "hx_identifiers.h"
#include "vd_handle.h"

#include <thread>

using namespace attachment_testing;
using testing_support::narrow;
using testing_support::scratch_dir;

namespace {

// Drives the automation object through whole client journeys and checks the files they leave
// behind. Each test gets a fresh scratch folder on the protected volume, with "mail" receiving
// attachments and "out" receiving extracted files. attach and extract turn the returned BSTR into
// a string and pass the HRESULT through unchanged. Encryption state and tags are then read by way
// of the driver and the tag service, not from the automation object's own answers. Several
// outcomes are small positive codes, which SUCCEEDED would accept, so tests compare exact values.
class attachment_com : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes the framework skip the test body, so no test runs with an
        // empty drive or a null automation_.
        ASSERT_FALSE(testing_support::volume_drive().empty()) << "the protected volume is not mounted";
        dir_ = std::make_unique<scratch_dir>(testing_support::volume_drive());
        ASSERT_HR(CoCreateInstance(CLSID_HxAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_HX_automation_ex5_i,
                                   automation_.put_void()),
                  S_OK);
        CreateDirectoryW(out().c_str(), nullptr);
        CreateDirectoryW(mail().c_str(), nullptr);
    }
    std::wstring path(const wchar_t* name) const { return *dir_ / name; }
    std::wstring out() const { return *dir_ / L"out"; }
    std::wstring mail() const { return *dir_ / L"mail"; }

    // The BSTR belongs to the caller, so it is copied and freed here. When the call returns none,
    // name becomes empty instead of keeping an earlier value; SysFreeString accepts null.
    HRESULT attach(const std::wstring& source, const GUID* key, std::wstring& name) {
        BSTR b = nullptr;
        const HRESULT hr = automation_->create_attachment(source.c_str(), mail().c_str(), key, &b);
        name = b ? b : L"";
        SysFreeString(b);
        return hr;
    }
    HRESULT extract(const std::wstring& attachment, std::wstring& written) {
        BSTR b = nullptr;
        const HRESULT hr = automation_->extract_attachment(attachment.c_str(), out().c_str(), &b);
        written = b ? b : L"";
        SysFreeString(b);
        return hr;
    }

    // Members are destroyed in reverse order, so the declaration order matters: automation_ is
    // released and the folder object goes before com_ ends the COM scope.
    testing_support::com_scope com_;
    core_store store_;
    std::unique_ptr<scratch_dir> dir_;
    vd::com_ptr<HX_automation_ex5_i> automation_;
};

}  // namespace

TEST_F(attachment_com, round_trip_keeps_content_tags_and_original_key) {
    std::string content;
    for (int i = 0; i < 20000; ++i) content += "ledger line " + std::to_string(i) + "\r\n";
    // Two different keys are used on purpose: k1 encrypts the source and k2 protects the
    // attachment, so the key found on the extracted file tells which one was restored.
    write_encrypted(path(L"ledger.txt"), k1, content);
    const std::string tags = tag_block({"class=restricted"});
    set_tags(path(L"ledger.txt"), tags);

    std::wstring name;
    ASSERT_HR(attach(path(L"ledger.txt"), &k2, name), S_OK);
    EXPECT_EQ(name, L"ledger.vda");
    // The same source is attached twice. The first attachment must be kept, and the second takes
    // the next free name.
    ASSERT_HR(attach(path(L"ledger.txt"), &k2, name), S_OK);
    EXPECT_EQ(name, L"ledger (1).vda");
    EXPECT_EQ(file_key(mail() + L"\\ledger.vda"), GUID{});  // the attachment itself is not encrypted on disk

    std::wstring written;
    ASSERT_HR(extract(mail() + L"\\ledger.vda", written), S_OK);
    EXPECT_EQ(written, out() + L"\\ledger.txt");
    EXPECT_EQ(testing_support::read_file(written), content);
    EXPECT_EQ(get_tags(written), tags);
    EXPECT_TRUE(IsEqualGUID(file_key(written), k1)) << "encrypted again under the original key";

    // Extracting the same attachment again shows that it is not used up and that the earlier
    // output file is not overwritten.
    ASSERT_HR(extract(mail() + L"\\ledger.vda", written), S_OK);
    EXPECT_EQ(written, out() + L"\\ledger (1).txt");
    EXPECT_EQ(testing_support::read_file(written), content);
}

TEST_F(attachment_com, the_policy_lets_the_protecting_key_stand_in) {
    write_encrypted(path(L"memo.txt"), k1, "memo under k1");
    std::wstring name, written;
    ASSERT_HR(attach(path(L"memo.txt"), &k2, name), S_OK);
    // The store changes only after attaching, while k1 was still at hand to read the source. From
    // here on k2 can open the attachment but k1 is not available to encrypt the output.
    store_.set({k2}, true);  // the reader's user lacks k1, the policy allows explicit encryption
    ASSERT_HR(extract(mail() + L"\\" + name, written), S_OK);
    EXPECT_EQ(testing_support::read_file(written), "memo under k1");
    EXPECT_TRUE(IsEqualGUID(file_key(written), k2));
}

// Each kind of failure has its own code: 2 for a missing source, 3 for a missing target folder, 1
// for an unusable key. The last equals S_FALSE, so a caller must test for S_OK itself. The folder
// checks confirm that failed calls leave no partial files.
TEST_F(attachment_com, results_for_missing_and_unreadable_inputs) {
    std::wstring name, written;
    EXPECT_EQ(attach(path(L"missing.txt"), &k1, name), 2);
    testing_support::write_file(path(L"x.txt"), std::string("x"));
    BSTR b = nullptr;
    EXPECT_EQ(automation_->create_attachment(path(L"x.txt").c_str(), path(L"nowhere").c_str(), &k1, &b), 3);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(attach(path(L"x.txt"), &k_absent, name), 1);  // the key cannot wrap the session key
    EXPECT_TRUE(list_folder(mail()).empty());

    // The two calls each leave out one required argument, first the target folder and then the
    // attachment, in both cases with a null result pointer.
    EXPECT_HR(automation_->extract_attachment(path(L"x.txt").c_str(), nullptr, nullptr), E_INVALIDARG);
    EXPECT_HR(automation_->extract_attachment(nullptr, out().c_str(), nullptr), E_INVALIDARG);
    // A marker that is no real BSTR shows that a failed extraction leaves the caller's variable
    // alone. It must not be passed to SysFreeString.
    BSTR untouched = reinterpret_cast<BSTR>(static_cast<uintptr_t>(0x1234));
    EXPECT_HR(automation_->extract_attachment(path(L"x.txt").c_str(), out().c_str(), &untouched), E_FAIL);
    EXPECT_EQ(untouched, reinterpret_cast<BSTR>(static_cast<uintptr_t>(0x1234)));
    EXPECT_TRUE(list_folder(out()).empty());
}

// Tags belong to the file through every step a client takes with it: encrypted in place, wrapped into
// an attachment, unpacked, decrypted in place.
TEST_F(attachment_com, tags_survive_encrypt_attach_extract_decrypt) {
    const std::string content(200000, 'p');
    testing_support::write_file(path(L"memo.txt"), content);
    const std::string tags = tag_block({"class=secret", "owner=legal"});
    // Tags are set before the first encryption, so each later step has to carry them over. They
    // are compared after every step, and the message names the step that lost them.
    set_tags(path(L"memo.txt"), tags);

    ASSERT_HR(automation_->encrypt_file(path(L"memo.txt").c_str(), &k1), S_OK);
    EXPECT_TRUE(IsEqualGUID(file_key(path(L"memo.txt")), k1));
    EXPECT_EQ(get_tags(path(L"memo.txt")), tags) << "encrypted";
    std::wstring name, written;
    ASSERT_HR(attach(path(L"memo.txt"), &k2, name), S_OK);
    // This looks at the source again, not at the attachment: wrapping a file must not disturb its
    // own tags.
    EXPECT_EQ(get_tags(path(L"memo.txt")), tags) << "attached";
    ASSERT_HR(extract(mail() + L"\\" + name, written), S_OK);
    EXPECT_EQ(get_tags(written), tags) << "extracted";
    ASSERT_HR(automation_->decrypt_file(written.c_str()), S_OK);
    EXPECT_EQ(file_key(written), GUID{});
    EXPECT_EQ(testing_support::read_file(written), content);
    EXPECT_EQ(get_tags(written), tags) << "decrypted";
}

namespace {

// Puts a file at `path` the way another program would (only where none is), after `delay_ms`.
class other_program {
public:
    other_program(std::wstring path, DWORD delay_ms)
        : thread_([this, p = std::move(path), delay_ms] {
              Sleep(delay_ms);
              vd::unique_file f(CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
              DWORD written = 0;
              put_ = f && WriteFile(f.get(), k_content, sizeof k_content - 1, &written, nullptr);
          }) {}
    ~other_program() { join(); }
    other_program(const other_program&) = delete;
    other_program& operator=(const other_program&) = delete;
    bool join() {
        if (thread_.joinable()) thread_.join();
        return put_;
    }
    static constexpr char k_content[] = "another program's file";

private:
    bool put_ = false;
    std::thread thread_;
};

}  // namespace

// The target's name is free when the call starts and taken by another program while the body is
// sealed: that file stays as it was, and the attachment goes to the next free name, which the answer gives.
TEST_F(attachment_com, a_name_taken_during_the_build_is_left_alone) {
    const std::string content = random_content(16u << 20, 5);
    testing_support::write_file(path(L"big.bin"), content);
    other_program other(mail() + L"\\big.vda", 50);
    std::wstring name;
    const HRESULT hr = attach(path(L"big.bin"), &k1, name);
    ASSERT_TRUE(other.join()) << "the other program came after the build had taken the name";
    ASSERT_HR(hr, S_OK);
    EXPECT_TRUE(testing_support::read_file(mail() + L"\\big.vda") == other_program::k_content) << "written over";
    EXPECT_EQ(name, L"big (1).vda");
    std::wstring written;
    ASSERT_HR(extract(mail() + L"\\" + name, written), S_OK);
    EXPECT_TRUE(testing_support::read_file(written) == content);
}

// A device is no file, whatever folder or extension its name has: no answer of success, nothing written.
TEST_F(attachment_com, device_names_are_not_sources) {
    for (const std::wstring& device : {path(L"NUL"), path(L"aux.txt"), path(L"nul.tar.gz"), std::wstring(L"COM1"),
                                       std::wstring(L"C:\\windows\\lpt1.log")}) {
        std::wstring name = L"unset";
        const HRESULT hr = attach(device, &k1, name);
        EXPECT_TRUE(hr == 1 || hr == 2) << narrow(device) << ": " << hr;
        EXPECT_EQ(name, L"") << narrow(device);
    }
    EXPECT_TRUE(list_folder(mail()).empty());
}
