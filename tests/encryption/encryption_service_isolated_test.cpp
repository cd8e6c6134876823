// The encryption service's trace lines and its answers without a driver library. It runs in a prefix
// of its own: it switches the trace on and unregisters the driver library, which no other suite may see.
#include "product_state.h"
#include "encryption_fixture.h"
#include "hx_encryption.h"

using namespace encryption_fixture;
using testing_support::scratch_dir;
using testing_support::write_file;

namespace {

// The table test below looks for this text under each operation's own trace name, so it has to
// match the service's wording exactly.
const wchar_t no_driver[] = L"Unable to load driver communication library!";

class encryption_service_isolated : public ::testing::Test {
protected:
    testing_support::com_scope com_;
    core_store_file store_;
    trace_capture trace_;
    scratch_dir dir_;
};

TEST_F(encryption_service_isolated, a_file_that_cannot_be_opened_leaves_no_decision_line) {
    const std::wstring file = dir_ / L"locked.txt";
    write_file(file, "locked");
    const wchar_t name[] = L"HX_encryption_impl::is_file_encrypted";
    // Share mode 0 refuses a second open while this handle itself stays usable. The overload that
    // takes the handle can therefore still ask about the file, but the one that takes the path
    // cannot open it.
    vd::unique_file exclusive(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(exclusive.valid());
    EXPECT_FALSE(HX_encryption::is_file_encrypted(exclusive.get()));
    EXPECT_EQ(trace_.count(name, L"File is unencrypted"), 1u) << "a file that is open is asked and answered";
    // Drops the line the handle call has just traced; otherwise the loop below would find it and
    // blame the path call.
    trace_.clear();
    EXPECT_FALSE(HX_encryption::is_file_encrypted(VD_path(file.c_str())));
    // Only the start of the sentence is matched, so a decision line of either outcome would be
    // caught.
    for (const auto& line : trace_.lines()) EXPECT_EQ(line.find(L"File is"), std::wstring::npos) << testing_support::narrow(line);
}

TEST_F(encryption_service_isolated, decrypting_a_plain_file_says_so_and_changes_nothing) {
    const std::wstring file = dir_ / L"plain.txt";
    write_file(file, "plain");
    // Starts at 7 so that the 0 expected below proves the worker wrote the flag.
    DWORD decrypted = 7;
    EXPECT_EQ(HX_encryption::decrypt_file(VD_path(file.c_str()), nullptr, &decrypted), 0u);
    EXPECT_EQ(decrypted, 0u);
    EXPECT_EQ(trace_.count(L"HX_encryption_impl::decrypt_file_worker", L"File already plaintext"), 1u);
    EXPECT_EQ(testing_support::read_file(file), "plain");
}

TEST_F(encryption_service_isolated, without_the_driver_library_every_operation_fails_cleanly) {
    const std::wstring file = dir_ / L"file.txt";
    write_file(file, "x");
    const VD_path path(file.c_str());
    // Has to stand before the table: the operations run while the initialisers of `cases` are
    // evaluated, not in the loop that checks them.
    testing_support::server_unregistered gone(L"QorlexDriverComm.dll");
    unsigned char block[16] = {};
    vd::unique_file handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    DWORD done = 7;
    // Each row turns its operation's own sign of failure into true: false from a buffer call, an
    // unset key, 0 for a folder, or status 2 with `done` at 0 from a worker.
    struct case_t {
        const wchar_t* name;
        bool failed;
    } cases[] = {
        {L"HX_encryption_impl::encrypt_buffer", !HX_encryption::encrypt_buffer(key_id(stored_key), block, 16)},
        {L"HX_encryption_impl::decrypt_buffer", !HX_encryption::decrypt_buffer(key_id(stored_key), block, 16)},
        {L"HX_encryption_impl::get_file_key", !HX_encryption::get_file_key(path).is_set()},
        {L"HX_encryption_impl::get_file_key", !HX_encryption::get_file_key(handle.get()).is_set()},
        {L"HX_encryption_impl::is_file_encrypted", !HX_encryption::is_file_encrypted(path)},
        {L"HX_encryption_impl::is_file_encrypted", !HX_encryption::is_file_encrypted(handle.get())},
        {L"HX_encryption_impl::is_folder_controlled", HX_encryption::is_folder_controlled(VD_path(dir_.path().c_str()), nullptr) == 0},
        {L"HX_encryption_impl::encrypt_file_worker", HX_encryption::encrypt_file(path, key_id(stored_key), nullptr, 0, &done) == 2 && done == 0},
        {L"HX_encryption_impl::decrypt_file_worker", HX_encryption::decrypt_file(path, nullptr, &done) == 2 && done == 0},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.failed) << testing_support::narrow(c.name);
        // At least one line, not exactly one: `get_file_key` and `is_file_encrypted` each stand in
        // two rows, and the trace is not cleared between them.
        EXPECT_GE(trace_.count(c.name, no_driver), 1u) << testing_support::narrow(c.name);
    }
    EXPECT_TRUE(trace_.any_line(L"HX_encryption_impl::get_driver", L"Error"));
}

}  // namespace
