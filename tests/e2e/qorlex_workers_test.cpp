// qorlex encrypt, decrypt and the state commands as a person or a script runs them on the protected
// volume, including runs that are killed half way and run again.
#include "encryption_fixture.h"
#include "qorlex_run.h"
#include "vd_guid.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace encryption_fixture;
using testing_support::narrow;
using testing_support::read_file;
using testing_support::run_qorlex;
using testing_support::run_qorlex_killed;
using testing_support::scratch_dir;
using testing_support::volume_drive;

using testing_support::names_in;

std::wstring quoted(const std::wstring& path) {
    return L"\"" + path + L"\"";
}

// Where `read` first differs from `expected`, and how much of it differs: enough to tell a copy cut
// short from a file overwritten by a wipe (runs of 0x00, 0xFF).
std::string difference(const std::string& read, const std::string& expected) {
    const size_t shorter = std::min(read.size(), expected.size());
    size_t first = shorter, differing = 0;
    for (size_t i = 0; i < shorter; ++i)
        if (read[i] != expected[i] && differing++ == 0) first = i;
    std::string text = std::to_string(read.size()) + " of " + std::to_string(expected.size()) + " bytes read, " +
                       std::to_string(differing) + " differ";
    if (first < shorter) {
        char bytes[64];
        snprintf(bytes, sizeof bytes, ", first at %zu: %02X for %02X", first, static_cast<unsigned char>(read[first]),
                 static_cast<unsigned char>(expected[first]));
        text += bytes;
    }
    return text;
}

const std::wstring key_option = L" --key " + std::wstring(VD_guid(stored_key).get_string());

class qorlex_workers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(volume_drive().empty()) << "the protected volume is not mounted"; }

    testing_support::com_scope com_;
    core_store_file store_;
    scratch_dir dir_{volume_drive()};
};

TEST_F(qorlex_workers, a_long_path_is_encrypted_queried_and_decrypted) {
    std::wstring folder = L"\\\\?\\" + dir_.path();
    while (folder.size() < 310) {
        folder += L"\\quarterly-reports-of-the-northern-region";
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
    }
    const std::wstring file = folder + L"\\figures.txt";
    create_file(file, "figures far down the tree", GUID_NULL);
    for (const std::wstring& name : {file, file.substr(4)}) {
        SCOPED_TRACE(narrow(name));
        auto r = run_qorlex(L"encrypt " + quoted(name) + key_option);
        EXPECT_EQ(r.exit_code, 0u) << r.output;
        r = run_qorlex(L"state " + quoted(name));
        EXPECT_NE(r.output.find("state: 1"), std::string::npos) << r.output;
        r = run_qorlex(L"driver " + quoted(name));
        EXPECT_EQ(r.output, "result: 0x00000000\ndriver: encrypted\n");
        r = run_qorlex(L"decrypt " + quoted(name));
        EXPECT_EQ(r.exit_code, 0u) << r.output;
        r = run_qorlex(L"driver " + quoted(name));
        EXPECT_EQ(r.output, "result: 0x00000001\ndriver: not encrypted\n");
        EXPECT_EQ(read_file(file), "figures far down the tree");
    }
    DeleteFileW(file.c_str());
    for (; folder.size() > dir_.path().size() + 4; folder.erase(folder.rfind(L'\\'))) RemoveDirectoryW(folder.c_str());
}

// Another session's file: its key's material is not on the volume and its secret not in this store.
TEST_F(qorlex_workers, a_file_under_a_key_from_elsewhere_is_refused_and_kept) {
    const GUID elsewhere = {0x44444444, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    const std::wstring file = dir_ / L"elsewhere.txt";
    {
        core_store_file with_key("", "<key id=\"{44444444-2222-3333-4444-555555555555}\" algorithm=\"VD12\" "
                                     "strength=\"256\"><name>Else</name><secret>ZWxzZXdoZXJl</secret></key>\r\n");
        create_file(file, "the other session's figures", elsewhere);
    }
    core_store_file store;
    forget_volume_key(elsewhere);
    const std::string stored = read_file(file + L"\uECF7");
    for (const std::wstring& command : {L"decrypt " + quoted(file), L"encrypt " + quoted(file) + key_option,
                                        L"encrypt " + quoted(file) + key_option + L" --wipe"}) {
        SCOPED_TRACE(narrow(command));
        const auto r = run_qorlex(command);
        EXPECT_NE(r.exit_code, 0u) << r.output;
        EXPECT_EQ(r.output.rfind("result: 0x00000001", 0), 0u) << r.output;
        EXPECT_EQ(read_file(file + L"\uECF7"), stored);
        EXPECT_EQ(names_in(dir_.path()), std::vector<std::wstring>{L"elsewhere.txt"});
    }
    DeleteFileW((file + L"\uECF7").c_str());  // without the key, through the view that shows it as stored
}

// A whole tree: every file gets one call in name order (a folder's files, then its subfolders), files
// the worker leaves alone and files it cannot change are told apart from those it changed, each
// failure is listed with its path and result, the exit status says a file failed, and no progress
// line is written when the output is not a terminal.
TEST_F(qorlex_workers, a_folder_tree_is_encrypted_queried_and_decrypted_file_by_file) {
    const GUID elsewhere = {0x44444444, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    const std::wstring top = dir_.path();
    ASSERT_TRUE(CreateDirectoryW((top + L"\\sub").c_str(), nullptr));
    {
        core_store_file with_key("", "<key id=\"{44444444-2222-3333-4444-555555555555}\" algorithm=\"VD12\" "
                                     "strength=\"256\"><name>Else</name><secret>ZWxzZXdoZXJl</secret></key>\r\n");
        create_file(top + L"\\elsewhere.txt", "the other session's figures", elsewhere);
    }
    core_store_file store;
    forget_volume_key(elsewhere);
    const struct {
        const wchar_t* name;
        const char* text;
    } plain_files[] = {{L"B.txt", "bee"}, {L"a.txt", "ay"}, {L"desktop.ini", "[.ShellClassInfo]"}, {L"sub\\c.txt", "sea"}};
    for (const auto& f : plain_files) create_file(top + L"\\" + f.name, f.text, GUID_NULL);
    const std::string e = narrow(top) + "\\elsewhere.txt: result 0x00000001\n";
    const std::string summary = "files: 5\ndone: 3\nleft alone: 1\nfailed: 1\n";

    auto r = run_qorlex(L"encrypt --recursive " + quoted(top) + key_option);
    EXPECT_EQ(r.exit_code, 1u);
    EXPECT_EQ(r.output, "failed: " + e + summary);
    for (const wchar_t* name : {L"a.txt", L"B.txt", L"sub\\c.txt"}) EXPECT_EQ(driver_file_key(top + L"\\" + name), stored_key);
    EXPECT_EQ(driver_file_key(top + L"\\desktop.ini"), GUID_NULL);

    r = run_qorlex(L"state --recursive " + quoted(top) + L" --no-key");
    EXPECT_EQ(r.exit_code, 0u);
    const std::string t = narrow(top);
    EXPECT_EQ(r.output, t + "\\a.txt: state 1 (encrypted by file encryption)\n" + t +
                            "\\B.txt: state 1 (encrypted by file encryption)\n" + t +
                            "\\desktop.ini: state 0 (not encrypted)\n" + t +
                            "\\elsewhere.txt: state 1 (encrypted by file encryption)\n" + t +
                            "\\sub\\c.txt: state 1 (encrypted by file encryption)\nfiles: 5\ndone: 5\nleft alone: 0\nfailed: 0\n");

    r = run_qorlex(L"decrypt --recursive " + quoted(top));
    EXPECT_EQ(r.exit_code, 1u);
    EXPECT_EQ(r.output, "failed: " + e + summary);
    for (const auto& f : plain_files) {
        EXPECT_EQ(driver_file_key(top + L"\\" + f.name), GUID_NULL);
        EXPECT_EQ(read_file(top + L"\\" + f.name), f.text);
    }
    EXPECT_EQ(names_in(top), (std::vector<std::wstring>{L"a.txt", L"B.txt", L"desktop.ini", L"elsewhere.txt", L"sub"}));

    r = run_qorlex(L"encrypt --recursive " + quoted(top + L"\\a.txt") + key_option);
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_NE(r.output.find("not a folder"), std::string::npos) << r.output;
    for (const auto& f : plain_files) DeleteFileW((top + L"\\" + f.name).c_str());
    DeleteFileW((top + L"\\elsewhere.txt\uECF7").c_str());
    RemoveDirectoryW((top + L"\\sub").c_str());
}

// Runs killed at random moments of encryption, decryption and wiping encryption of a file of some
// megabytes; after each kill the same command runs again to its end. Then the content is intact and
// nothing but the file is left in its folder.
TEST_F(qorlex_workers, a_killed_run_is_settled_by_the_next_run) {
    const std::wstring file = dir_ / L"ledger.bin";
    std::string content(6 << 20, '\0');
    std::mt19937 bytes(20261225);
    for (char& c : content) c = static_cast<char>(bytes());
    create_file(file, content, GUID_NULL);

    const struct {
        const wchar_t* name;
        std::wstring args;
        GUID key_after;
    } commands[] = {
        {L"encrypt", L"encrypt " + quoted(file) + key_option, stored_key},
        {L"decrypt", L"decrypt " + quoted(file), GUID_NULL},
        {L"encrypt --wipe", L"encrypt " + quoted(file) + key_option + L" --wipe", stored_key},
        {L"decrypt", L"decrypt " + quoted(file), GUID_NULL},
    };
    const auto check = [&](const wchar_t* what, const GUID& key) {
        SCOPED_TRACE(narrow(what));
        EXPECT_EQ(driver_file_key(file), key);
        const std::string now = read_file(file);
        EXPECT_TRUE(now == content) << "content lost: " << difference(now, content);
        EXPECT_EQ(names_in(dir_.path()), std::vector<std::wstring>{L"ledger.bin"});
    };
    // How long each command takes when it is left alone: the kills fall anywhere in that time.
    DWORD duration[4] = {};
    for (int i = 0; i < 4; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto r = run_qorlex(commands[i].args);
        duration[i] = static_cast<DWORD>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        ASSERT_EQ(r.exit_code, 0u) << r.output;
        check(commands[i].name, commands[i].key_after);
    }

    const unsigned seed = GetTickCount();
    std::mt19937 random(seed);
    int kills = 0;
    // Rounds go on until enough runs were really killed (a bounded number of rounds): a run that ended
    // before its kill came shows the command is faster now than when it was timed, and the next kills of
    // that command fall within a shorter time.
    for (int round = 0; (round < 14 || kills < 36) && round < 60 && !HasFailure(); ++round) {
        for (int i = 0; i < 4 && !HasFailure(); ++i) {
            const bool kill = i < 3 || round % 2 == 0;
            if (kill) {
                const DWORD at = std::uniform_int_distribution<DWORD>(0, duration[i] * 9 / 10)(random);
                if (run_qorlex_killed(commands[i].args, at))
                    ++kills;
                else if (duration[i] > 50)
                    duration[i] = duration[i] * 3 / 4;
            }
            SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
            const auto r = run_qorlex(commands[i].args);
            EXPECT_EQ(r.exit_code, 0u) << r.output;
            check(commands[i].name, commands[i].key_after);
        }
    }
    EXPECT_GE(kills, 30) << "runs that were still running when killed";
    printf("%d kills, seed %u, durations %lu/%lu/%lu ms\n", kills, seed, duration[0], duration[1], duration[2]);
}

}  // namespace
