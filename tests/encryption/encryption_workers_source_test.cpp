// The file an in-place worker works on, as other programs and names reach it meanwhile: a program that
// writes to it during the run, a change made past the system (on the volume's backing folder), and
// names that the Win32 layer reads as another file's (a trailing dot or space).
#include "encryption_fixture.h"
#include "hx_encryption.h"
#include "hx_identifiers.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace encryption_fixture;
using testing_support::narrow;
using testing_support::read_file;
using testing_support::scratch_dir;
using testing_support::volume_drive;

namespace {

const char policies[] =
    "<policy_values>"
    "<policy name=\"preserve_file_time\" value=\"false\"/>"
    "<policy name=\"use_secure_delete\" value=\"false\"/>"
    "</policy_values>\r\n";

constexpr DWORD chunk_size = 4096;
constexpr int chunk_count = 40;

std::string chunk(int i) { return std::string(chunk_size, static_cast<char>('a' + i % 26)); }

std::string random_bytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Child role: a program appending to the file (argument 1) through one handle it keeps, opened with every
// sharing (delete too: it lets others rename the file under it): `chunk_count` chunks, one every 40 ms.
// The event (argument 2) is set once the first is written. Exit 0 when every chunk went in whole.
int append_child(int argc, wchar_t** argv) {
    if (argc < 2) return 3;
    vd::unique_file file(CreateFileW(argv[0], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return 4;
    vd::unique_handle started(OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]));
    for (int i = 0; i < chunk_count; ++i) {
        const std::string bytes = chunk(i);
        DWORD written = 0;
        LARGE_INTEGER end{};
        if (!SetFilePointerEx(file.get(), end, nullptr, FILE_END) ||
            !WriteFile(file.get(), bytes.data(), chunk_size, &written, nullptr) || written != chunk_size)
            return 5;
        if (i == 0 && started) SetEvent(started.get());
        Sleep(40);
    }
    return 0;
}
const testing_support::child_role append_role(L"append", append_child);

// The three runs that replace a file by a copy of it.
struct run_case {
    const char* what;
    GUID before;  // the file's key before the run (GUID_NULL: plain)
    GUID after;   // and after a run that succeeds
    bool decrypt;
};
const run_case runs[] = {
    {"encrypt", GUID_NULL, stored_key, false},
    {"re-encrypt", other_key, stored_key, false},
    {"decrypt", stored_key, GUID_NULL, true},
};

// What a program of another system sharing the disk writes over the start of the file, past the system.
constexpr char change[] = "changed outside";

class worker_source : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(volume_drive().empty()) << "the protected volume is not mounted";
        ASSERT_HR(CoCreateInstance(CLSID_HxAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_HX_automation_ex5_i,
                                   automation_.put_void()),
                  S_OK);
    }

    HRESULT run(const run_case& c, const std::wstring& file) {
        return c.decrypt ? automation_->decrypt_file(file.c_str()) : automation_->encrypt_file(file.c_str(), &stored_key);
    }
    // Every name in the folder, sorted.
    std::vector<std::wstring> names() const {
        std::vector<std::wstring> all = testing_support::names_in(dir_.path());
        std::sort(all.begin(), all.end());
        return all;
    }

    testing_support::com_scope com_;
    core_store_file store_{policies};
    scratch_dir dir_{volume_drive()};
    vd::com_ptr<HX_automation_ex5_i> automation_;
};

// A program appends to the file throughout the run. Its appends after the copy would go to the original
// moved aside and be deleted with it: the run fails instead, and every byte it wrote is in the file.
TEST_F(worker_source, a_program_writing_meanwhile_keeps_every_byte) {
    const std::wstring file = dir_ / L"journal.bin";
    const std::wstring event_name = L"qorlex-append-" + std::to_wstring(GetCurrentProcessId());
    for (const run_case& c : runs) {
        SCOPED_TRACE(c.what);
        const std::string content = random_bytes(1 << 20, 30);
        create_file(file, content, c.before);
        vd::unique_handle started(CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
        vd::unique_handle writer = testing_support::start_child(L"append", L"\"" + file + L"\" " + event_name);
        ASSERT_TRUE(writer.valid());
        ASSERT_EQ(WaitForSingleObject(started.get(), 20000), WAIT_OBJECT_0);
        Sleep(100);
        const HRESULT result = run(c, file);
        EXPECT_EQ(testing_support::wait_child(writer.get(), 60000), 0u) << "every append succeeded";

        std::string expected = content;
        for (int i = 0; i < chunk_count; ++i) expected += chunk(i);
        const std::string now = read_file(file);
        EXPECT_TRUE(now == expected) << now.size() << " of " << expected.size() << " bytes";
        EXPECT_NE(result, 0) << "the writer held the file throughout the run";
        EXPECT_EQ(driver_file_key(file), c.before);
        EXPECT_EQ(names(), std::vector<std::wstring>{L"journal.bin"});
        DeleteFileW(file.c_str());
    }
}

// A change that sharing cannot keep out, made once the copy has read past it: the copy is not the file
// any more, and the run puts the original back and fails.
TEST_F(worker_source, a_change_past_the_system_during_the_copy_fails_the_run_and_stays) {
    const std::wstring file = dir_ / L"shared.bin";
    const std::wstring temp = file + L"01\uECF5";
    for (const run_case& c : runs) {
        SCOPED_TRACE(c.what);
        create_file(file, random_bytes(8 << 20, 31), c.before);
        {
            // A last write long ago: the change shows in the time too, however coarse the clock.
            const FILETIME long_ago = {0x12345678, 0x01D00000};
            vd::unique_file handle(CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                               OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(SetFileTime(handle.get(), nullptr, nullptr, &long_ago));
        }
        std::string expected = read_file(backing_path(file));
        expected.replace(0, sizeof change - 1, change);
        // Opened before the run, it follows the file wherever the run moves it.
        vd::unique_file outside(CreateFileW(backing_path(file).c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(outside.valid());
        std::atomic<bool> finished{false}, changed{false};
        std::thread writer([&] {
            WIN32_FILE_ATTRIBUTE_DATA data;
            while (!finished && !changed) {
                if (GetFileAttributesExW(temp.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow > (1u << 20)) {
                    DWORD written = 0;
                    changed = WriteFile(outside.get(), change, sizeof change - 1, &written, nullptr) &&
                              written == sizeof change - 1;
                }
            }
        });
        DWORD done = 7;
        const VD_path path(file.c_str());
        const DWORD status = c.decrypt ? HX_encryption::decrypt_file(path, nullptr, &done)
                                       : HX_encryption::encrypt_file(path, key_id(stored_key), nullptr, 0, &done);
        finished = true;
        writer.join();
        outside.reset();
        ASSERT_TRUE(changed) << "the change came while the copy ran";
        EXPECT_EQ(status, 6u);
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(driver_file_key(file), c.before);
        EXPECT_TRUE(read_file(backing_path(file)) == expected) << "the change is kept";
        EXPECT_EQ(names(), std::vector<std::wstring>{L"shared.bin"});
        DeleteFileW((file + L"\uECF7").c_str());
    }
}

// "td.txt." beside "td.txt" (and "ts.txt " beside "ts.txt"): names that exist through "\\?\" paths and
// from other systems. Win32 reads "dir\td.txt." as "dir\td.txt": the run works on that file. Given as
// "\\?\...\td.txt.", the file is refused, since the platform's path functions read even that form
// without the dot. Either way the neighbour stays as it was and nothing is left beside them.
TEST_F(worker_source, a_trailing_dot_or_space_never_reaches_the_neighbour) {
    const struct {
        const wchar_t* plain;
        const wchar_t* trailing;
    } pairs[] = {{L"td.txt", L"td.txt."}, {L"ts.txt", L"ts.txt "}};
    const std::wstring long_form = L"\\\\?\\";
    // The bytes at rest, read past every layer that could drop the dot.
    const auto at_rest = [&](const std::wstring& name) { return read_file(long_form + backing_path(dir_ / name)); };
    for (const auto& pair : pairs) {
        for (const bool decrypt : {false, true}) {
            for (const bool as_written : {false, true}) {
                const std::string what = narrow(pair.trailing) + (decrypt ? " decrypt" : " encrypt") +
                                         (as_written ? " as \\\\?\\ path" : " as Win32 path");
                SCOPED_TRACE(what);
                const std::wstring plain = dir_ / pair.plain;
                const std::wstring trailing = long_form + (dir_ / pair.trailing);
                const GUID before = decrypt ? stored_key : GUID_NULL;
                const std::string plain_text = "the file " + narrow(pair.plain);
                const std::string trailing_text = "the neighbour with the longer name " + narrow(pair.trailing);
                create_file(plain, plain_text, before);
                create_file(trailing, trailing_text, before);
                const std::vector<std::wstring> both = names();
                ASSERT_EQ(both.size(), 2u);
                const std::string plain_at_rest = at_rest(pair.plain);
                const std::string trailing_at_rest = at_rest(pair.trailing);

                const std::wstring given = as_written ? trailing : dir_ / pair.trailing;
                const HRESULT result = decrypt ? automation_->decrypt_file(given.c_str())
                                               : automation_->encrypt_file(given.c_str(), &stored_key);
                if (as_written) {
                    EXPECT_HR(result, 1) << "refused";
                    EXPECT_EQ(at_rest(pair.plain), plain_at_rest);
                } else {
                    EXPECT_HR(result, S_OK);
                    EXPECT_EQ(driver_file_key(plain), decrypt ? GUID_NULL : stored_key);
                }
                EXPECT_EQ(read_file(plain), plain_text);
                EXPECT_EQ(at_rest(pair.trailing), trailing_at_rest) << "the neighbour is untouched";
                EXPECT_EQ(read_file(trailing), trailing_text);
                EXPECT_EQ(names(), both) << "no backup or copy is left";
                DeleteFileW(plain.c_str());
                DeleteFileW(trailing.c_str());
            }
        }
    }
}

}  // namespace
