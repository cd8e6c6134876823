// The user-guided routes through COM, as a client calls them: no key or password is given, the module
// hands the file to the installed shell extension, whose scripted user agrees or cancels, and the result
// is what exists on disk afterwards. The user's answers live under HKEY_CURRENT_USER, redirected for
// this process only (the extension runs in it).
#include "attachment_fixture.h"
#include "hx_encryption.h"
#include "hx_identifiers.h"
#include "hx_se_detection.h"
#include "hx_shell_user.h"
#include "hx_shell_verbs.h"
#include "registry_sandbox.h"

#include <memory>

namespace {

using testing_support::file_exists;
using testing_support::scratch_dir;

// Takes over the string and frees it, so the caller must not use or free b afterwards. A null BSTR
// gives an empty text, and SysFreeString accepts null.
std::wstring bstr_text(BSTR b) {
    std::wstring s = b ? b : L"";
    SysFreeString(b);
    return s;
}

// Members are built in the order declared and destroyed in reverse. The registry is thus
// redirected before COM starts and before any user answer is stored, and automation_ releases its
// object while com_ still exists. Keep that order when adding members.
class user_guided : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so without the volume the
        // tests stop here with this message.
        ASSERT_FALSE(testing_support::volume_drive().empty()) << "the protected volume is not mounted";
        // Created here and not as a plain member, because the drive has to be checked first.
        dir_ = std::make_unique<scratch_dir>(testing_support::volume_drive());
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_HxAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_HX_automation_ex5_i,
                                         automation_.put_void()));
        CreateDirectoryW(folder().c_str(), nullptr);
        // Forgets what the setup traced, so the trace checks see just the test's own calls.
        trace_.clear();
    }
    std::wstring path(const wchar_t* name) const { return *dir_ / name; }
    std::wstring folder() const { return *dir_ / L"out"; }

    testing_support::trace_capture trace_;
    testing_support::registry_sandbox user_{HKEY_CURRENT_USER};
    testing_support::com_scope com_;
    attachment_testing::core_store store_;
    std::unique_ptr<scratch_dir> dir_;
    vd::com_ptr<HX_automation_ex5_i> automation_;
};

TEST_F(user_guided, attachment_with_a_user_who_picks_a_key) {
    // The source is already encrypted under k1 while the scripted user picks k2, so the route has
    // to read a protected file as well as write the attachment.
    attachment_testing::write_encrypted(path(L"ledger.txt"), attachment_testing::k1, "ledger lines");
    ASSERT_EQ(ERROR_SUCCESS, HX_shell_user::set_key(hx_shell_verbs::create_attachment, attachment_testing::k2));
    BSTR name = nullptr;
    ASSERT_HR(S_OK, automation_->create_attachment(path(L"ledger.txt").c_str(), folder().c_str(), nullptr, &name));
    // The call returns the bare file name without its folder, with the extension replaced.
    EXPECT_EQ(L"ledger.vda", bstr_text(name));
    EXPECT_TRUE(file_exists(folder() + L"\\ledger.vda"));
    // The name is taken now: the next one is numbered.
    ASSERT_HR(S_OK, automation_->create_attachment(path(L"ledger.txt").c_str(), folder().c_str(), nullptr, &name));
    EXPECT_EQ(L"ledger (1).vda", bstr_text(name));
    // And it is an attachment the module reads back.
    BSTR written = nullptr;
    ASSERT_HR(S_OK, automation_->extract_attachment((folder() + L"\\ledger (1).vda").c_str(), dir_->path().c_str(),
                                                    &written));
    // Here the returned text is used directly as the path to read, unlike the bare name from
    // create_attachment. Matching content shows that the numbered attachment is complete.
    EXPECT_EQ("ledger lines", testing_support::read_file(bstr_text(written)));
}

TEST_F(user_guided, attachment_with_a_user_who_cancels_or_nothing_to_work_on) {
    testing_support::write_file(path(L"memo.txt"), std::string("memo"));
    // The first round has a user who cancels; the second removes the stored answer, so the
    // extension finds none. Both must look the same to the client.
    for (bool scripted : {true, false}) {
        if (scripted)
            ASSERT_EQ(ERROR_SUCCESS, HX_shell_user::set_cancel(hx_shell_verbs::create_attachment));
        else
            ASSERT_EQ(ERROR_SUCCESS, HX_shell_user::clear(hx_shell_verbs::create_attachment));
        // A non-null dummy, so that the null found afterwards proves the call cleared it. It is no
        // real string and must not be freed.
        BSTR name = reinterpret_cast<BSTR>(1);
        EXPECT_EQ(1, automation_->create_attachment(path(L"memo.txt").c_str(), folder().c_str(), nullptr, &name));
        EXPECT_EQ(nullptr, name);
        EXPECT_FALSE(file_exists(folder() + L"\\memo.vda"));
    }
    // The trace collects both rounds, so one occurrence in either of them satisfies these checks.
    EXPECT_TRUE(trace_.contains(L"File is not present after encryption!\n"));
    EXPECT_TRUE(trace_.contains(L"Verb: 'QorlexCreateAttachment'"));

    // The codes tell the causes apart: 2 for a missing source, 3 for a missing target folder, 1
    // above for no result on disk. The null name pointer is accepted.
    EXPECT_EQ(2, automation_->create_attachment(path(L"absent.txt").c_str(), folder().c_str(), nullptr, nullptr));
    EXPECT_EQ(3, automation_->create_attachment(path(L"memo.txt").c_str(), path(L"no folder").c_str(), nullptr,
                                                nullptr));
}

TEST_F(user_guided, selfextractor_with_a_user_who_types_a_password) {
    testing_support::write_file(path(L"report.txt"), std::string("figures"));
    ASSERT_EQ(ERROR_SUCCESS, HX_shell_user::set_password(hx_shell_verbs::encrypt_to_exe, L"open sesame"));
    BSTR name = nullptr;
    ASSERT_HR(S_OK, automation_->create_selfextractor(path(L"report.txt").c_str(), folder().c_str(), nullptr, &name));
    EXPECT_EQ(L"report.exe", bstr_text(name));
    // Checks the file itself with the module's own detection, so an .exe that merely has the right
    // name would not pass.
    EXPECT_TRUE(HX_se_detection::is_selfextractor((folder() + L"\\report.exe").c_str()));
    ASSERT_HR(S_OK, automation_->create_selfextractor(path(L"report.txt").c_str(), folder().c_str(), nullptr, &name));
    EXPECT_EQ(L"report (1).exe", bstr_text(name));
}

TEST_F(user_guided, selfextractor_with_a_user_who_cancels_or_answers_a_key) {
    testing_support::write_file(path(L"report.txt"), std::string("figures"));
    for (bool cancel : {true, false}) {
        // In the second round the user answers with a key where this verb needs a password. That
        // ends like a cancel: 1, a null name and no file.
        if (cancel)
            ASSERT_EQ(ERROR_SUCCESS, HX_shell_user::set_cancel(hx_shell_verbs::encrypt_to_exe));
        else
            ASSERT_EQ(ERROR_SUCCESS, HX_shell_user::set_key(hx_shell_verbs::encrypt_to_exe, attachment_testing::k2));
        BSTR name = reinterpret_cast<BSTR>(1);
        EXPECT_EQ(1, automation_->create_selfextractor(path(L"report.txt").c_str(), folder().c_str(), nullptr, &name));
        EXPECT_EQ(nullptr, name);
        EXPECT_FALSE(file_exists(folder() + L"\\report.exe"));
    }
    EXPECT_TRUE(trace_.contains(L"File is not present after self encryption!\n"));
    // A missing source gives 3 here, the same as a missing target folder, while create_attachment
    // answers 2 for it.
    EXPECT_EQ(3, automation_->create_selfextractor(path(L"absent.txt").c_str(), folder().c_str(), nullptr, nullptr));
    EXPECT_EQ(3, automation_->create_selfextractor(path(L"report.txt").c_str(), path(L"nowhere").c_str(), nullptr,
                                                   nullptr));
}

TEST_F(user_guided, encryption_with_a_user_who_picks_a_key) {
    for (bool wipe : {false, true}) {
        const std::wstring file = path(wipe ? L"wiped.txt" : L"plain.txt");
        testing_support::write_file(file, std::string("board minutes"));
        // Each method hands the file over under its own verb, and the user's answer is stored per
        // verb, so the script must go to the verb that the method below uses.
        const wchar_t* verb = wipe ? hx_shell_verbs::encrypt_with_wipe : hx_shell_verbs::encrypt;
        ASSERT_EQ(ERROR_SUCCESS, HX_shell_user::set_key(verb, attachment_testing::k2));
        const HRESULT hr = wipe ? automation_->encrypt_file_with_wiping(file.c_str(), nullptr)
                                : automation_->encrypt_file(file.c_str(), nullptr);
        EXPECT_HR(S_OK, hr) << wipe;
        GUID key{};
        // get_guid must report 1 and fill in the key, which starts as zero. Comparing it with k2
        // proves that the user's choice was used and not some default.
        EXPECT_EQ(1, HX_encryption::get_file_key(VD_path(file.c_str())).get_guid(&key)) << wipe;
        EXPECT_TRUE(IsEqualGUID(attachment_testing::k2, key)) << wipe;
        // Reading gives the plain text although the file is now encrypted, so the content survived
        // and access from this process is transparent.
        EXPECT_EQ("board minutes", testing_support::read_file(file));
    }
}

TEST_F(user_guided, encryption_with_a_user_who_cancels_or_picks_an_unknown_key) {
    const std::wstring file = path(L"memo.txt");
    testing_support::write_file(file, std::string("memo"));
    const GUID unknown = {0x99999999, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    for (bool cancel : {true, false}) {
        // Both verbs are scripted before either method is called, because the two calls below each
        // consult their own answer.
        for (const wchar_t* verb : {hx_shell_verbs::encrypt, hx_shell_verbs::encrypt_with_wipe}) {
            if (cancel)
                ASSERT_EQ(ERROR_SUCCESS, HX_shell_user::set_cancel(verb));
            else
                ASSERT_EQ(ERROR_SUCCESS, HX_shell_user::set_key(verb, unknown));
        }
        EXPECT_EQ(1, automation_->encrypt_file(file.c_str(), nullptr)) << cancel;
        EXPECT_EQ(1, automation_->encrypt_file_with_wiping(file.c_str(), nullptr)) << cancel;
        // A refused or failed attempt must leave the file as it was: still unencrypted and with
        // its content intact, for the wiping method too.
        EXPECT_FALSE(HX_encryption::is_file_encrypted(VD_path(file.c_str())));
        EXPECT_EQ("memo", testing_support::read_file(file));
    }
    EXPECT_TRUE(trace_.contains(L"User guided encryption failed or was aborted!\n"));
    // A missing file is told apart from an aborted encryption: 2 instead of 1, for both methods.
    EXPECT_EQ(2, automation_->encrypt_file(path(L"absent.txt").c_str(), nullptr));
    EXPECT_EQ(2, automation_->encrypt_file_with_wiping(path(L"absent.txt").c_str(), nullptr));
}

}  // namespace
