// Secure deletion on real files in a scratch folder.
#include "registry_sandbox.h"
#include "test_support.h"
#include "vd_secure_delete.h"
#include "vd_secure_delete_streams.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::file_exists;
using testing_support::read_file;
using testing_support::scratch_dir;
using testing_support::write_file;

std::string pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 23);
    return s;
}

// Records every report and, at the end of each pass, the bytes of the watched files as a second handle
// reads them.
class recording_progress : public VD_secure_delete_progress {
public:
    explicit recording_progress(std::vector<std::wstring> watched = {}, int cancel_at = -1)
        : watched_(std::move(watched)), cancel_at_(cancel_at) {}

    bool on_progress(int percent) override {
        const int index = static_cast<int>(reports.size());
        reports.push_back(percent);
        for (const auto& path : watched_) snapshots.push_back(read_file(path));
        return index != cancel_at_;
    }

    std::vector<int> reports;
    std::vector<std::string> snapshots;  // reports.size() x watched files, in report order

private:
    std::vector<std::wstring> watched_;
    int cancel_at_;
};

// The trace switch is read at the first trace line: the capture starts before any test runs.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new testing_support::trace_environment);

bool all_bytes(const std::string& s, char value) {
    return std::all_of(s.begin(), s.end(), [value](char c) { return c == value; });
}

TEST(secure_delete, odd_size_file_reports_exact_progress_and_each_pass_writes_its_pattern) {
    scratch_dir dir;
    const std::wstring path = dir / L"report.txt";
    const std::string original = pattern(65537);
    write_file(path, original);

    recording_progress progress({path});
    testing_support::process_trace().clear();
    ASSERT_TRUE(VD_secure_delete::secure_delete(path.c_str(), &progress));
    EXPECT_FALSE(file_exists(path));
    EXPECT_EQ((std::vector<int>{0, 33, 33, 66, 66, 99, 100}), progress.reports);

    // The lines of one deletion, with the sizes in their 64-bit formats.
    const std::wstring trace = testing_support::process_trace().text();
    const std::wstring name = L"VD_secure_delete::secure_delete";
    for (const std::wstring& line :
         {name + L"[0](File: " + path + L")", name + L"[0]((1) File: " + path + L")", name + L"[0]((2) ret: 1)",
          name + L"[0]((1) ret: 1)", name + L"[0](sub secure_delete OK)", name + L"[0](ret: 1)"})
        EXPECT_NE(std::wstring::npos, trace.find(line)) << testing_support::narrow(line);
    EXPECT_NE(std::wstring::npos, trace.find(L" Size: 65537 bytes_total: 65537\n")) << testing_support::narrow(trace);
    const bool listed = trace.find(name + L": successfully got stream info\n") != std::wstring::npos &&
                        trace.find(L"Eof 0000000000010001 Alloc ") != std::wstring::npos;
    const bool fallback = trace.find(L" (using regular file handle instead)\n") != std::wstring::npos;
    EXPECT_TRUE(listed != fallback) << testing_support::narrow(trace);

    // Reports 2, 4 and 6 come after each pass's last write: the whole file then holds that pass's bytes.
    ASSERT_EQ(7u, progress.snapshots.size());
    EXPECT_EQ(original, progress.snapshots[0]);
    const std::string& after0 = progress.snapshots[2];
    const std::string& after1 = progress.snapshots[4];
    const std::string& after2 = progress.snapshots[6];
    ASSERT_EQ(original.size(), after0.size());
    ASSERT_EQ(original.size(), after2.size());
    EXPECT_TRUE(all_bytes(after0, '\x00'));
    EXPECT_TRUE(all_bytes(after1, '\xFF'));
    // The first buffer is fully written after report 1: zeros there, the original byte after it.
    EXPECT_TRUE(all_bytes(progress.snapshots[1].substr(0, 65536), '\x00'));
    EXPECT_EQ(original[65536], progress.snapshots[1][65536]);
    // The random pass leaves neither pattern and nothing of the original.
    EXPECT_FALSE(all_bytes(after2, '\x00'));
    EXPECT_FALSE(all_bytes(after2, '\xFF'));
    size_t same = 0;
    for (size_t i = 0; i < original.size(); ++i) same += after2[i] == original[i];
    EXPECT_LT(same, original.size() / 64);
}

TEST(secure_delete, empty_files_report_100_and_are_deleted) {
    scratch_dir dir;
    std::vector<std::wstring> paths;
    for (int i = 0; i < 100; ++i) {
        paths.push_back(dir / (L"empty" + std::to_wstring(i) + L".dat"));
        write_file(paths.back(), "");
    }
    for (const auto& path : paths) {
        recording_progress progress;
        ASSERT_TRUE(VD_secure_delete::secure_delete(path.c_str(), &progress));
        EXPECT_EQ(std::vector<int>{100}, progress.reports);
        EXPECT_FALSE(file_exists(path));
    }
    // Neither of the hiding names is left behind.
    WIN32_FIND_DATAW found;
    vd::unique_find find(FindFirstFileW((dir.path() + L"\\*").c_str(), &found));
    ASSERT_TRUE(find.valid());
    do {
        EXPECT_TRUE(wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0)
            << testing_support::narrow(found.cFileName);
    } while (FindNextFileW(find.get(), &found));
}

TEST(secure_delete, hidden_names_replace_the_last_component_by_position) {
    // Characters 5 to 9 of each name string replace "x.txt" in C:\d\x.txt.
    const VD_string first = VD_secure_delete::hidden_name(L"C:\\d\\x.txt", 0);
    const VD_string second = VD_secure_delete::hidden_name(L"C:\\d\\x.txt", 1);
    EXPECT_STREQ(L"C:\\d\\56789", first.get_string());
    EXPECT_STREQ(L"C:\\d\\A9876", second.get_string());
    // Position 0 of the whole path is never replaced, even when the path has no folder.
    EXPECT_STREQ(L"a1234", VD_secure_delete::hidden_name(L"abcde", 0).get_string());
    // Long names wrap around the 32 characters.
    const std::wstring folder = L"C:\\f\\";
    const std::wstring long_name(40, L'n');
    const VD_string wrapped = VD_secure_delete::hidden_name((folder + long_name).c_str(), 0);
    std::wstring expected = folder;
    for (size_t i = folder.size(); i < folder.size() + long_name.size(); ++i)
        expected += L"0123456789ABCDEF"[i % 16];
    EXPECT_EQ(expected, std::wstring(wrapped.get_string()));
}

// Watches a folder and records the names that appear in it, in order.
class folder_watch {
public:
    explicit folder_watch(const std::wstring& folder)
        : dir_(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr)),
          event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        arm();
    }
    ~folder_watch() {
        if (pending_) CancelIoEx(dir_.get(), &overlapped_);
    }

    // The names reported as created or renamed-to until `want` have come or ten seconds pass (the
    // notifications arrive late on a busy machine; waiting longer costs nothing once they are all in).
    std::vector<std::wstring> names(size_t want) {
        std::vector<std::wstring> out;
        const DWORD start = GetTickCount();
        while (out.size() < want && GetTickCount() - start < 10000) {
            if (WaitForSingleObject(event_.get(), 100) != WAIT_OBJECT_0) continue;
            DWORD bytes = 0;
            pending_ = false;
            if (!GetOverlappedResult(dir_.get(), &overlapped_, &bytes, FALSE)) break;
            for (size_t at = 0; bytes;) {
                const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer_ + at);
                if (info->Action == FILE_ACTION_ADDED || info->Action == FILE_ACTION_RENAMED_NEW_NAME)
                    out.emplace_back(info->FileName, info->FileNameLength / sizeof(wchar_t));
                if (!info->NextEntryOffset) break;
                at += info->NextEntryOffset;
            }
            arm();
        }
        return out;
    }

private:
    void arm() {
        ResetEvent(event_.get());
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = event_.get();
        pending_ = ReadDirectoryChangesW(dir_.get(), buffer_, sizeof buffer_, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME,
                                         nullptr, &overlapped_, nullptr) != FALSE;
    }

    vd::unique_file dir_;
    vd::unique_handle event_;
    OVERLAPPED overlapped_{};
    alignas(8) unsigned char buffer_[8192];
    bool pending_ = false;
};

TEST(secure_delete, file_takes_both_hiding_names_before_it_goes) {
    // An empty file has nothing to overwrite but is renamed all the same.
    for (size_t size : {size_t{1000}, size_t{0}}) {
        scratch_dir dir;
        const std::wstring path = dir / L"secret-report.txt";
        write_file(path, pattern(size));
        folder_watch watch(dir.path());
        ASSERT_TRUE(VD_secure_delete::secure_delete(path.c_str(), nullptr));
        const std::wstring first = VD_secure_delete::hidden_name(path.c_str(), 0).get_string();
        const std::wstring second = VD_secure_delete::hidden_name(path.c_str(), 1).get_string();
        const std::vector<std::wstring> expected = {first.substr(dir.path().size() + 1),
                                                    second.substr(dir.path().size() + 1)};
        EXPECT_EQ(expected, watch.names(2)) << size;
        EXPECT_FALSE(file_exists(path));
        EXPECT_FALSE(file_exists(first));
        EXPECT_FALSE(file_exists(second));
    }
}

TEST(secure_delete, cancel_at_the_start_leaves_the_file_untouched) {
    scratch_dir dir;
    const std::wstring path = dir / L"keep.txt";
    const std::string original = pattern(200000);
    write_file(path, original);
    recording_progress progress({}, 0);
    SetLastError(0);
    EXPECT_FALSE(VD_secure_delete::secure_delete(path.c_str(), &progress));
    EXPECT_EQ(static_cast<DWORD>(ERROR_CANCELLED), GetLastError());
    EXPECT_EQ(std::vector<int>{0}, progress.reports);
    EXPECT_EQ(original, read_file(path));
}

TEST(secure_delete, cancel_in_the_middle_keeps_the_name) {
    scratch_dir dir;
    const std::wstring path = dir / L"half.txt";
    write_file(path, pattern(3 * 65536));
    recording_progress progress({}, 2);
    EXPECT_FALSE(VD_secure_delete::secure_delete(path.c_str(), &progress));
    EXPECT_EQ(static_cast<DWORD>(ERROR_CANCELLED), GetLastError());
    EXPECT_EQ(3u, progress.reports.size());
    EXPECT_TRUE(file_exists(path));
    EXPECT_EQ(3u * 65536, read_file(path).size());
}

TEST(secure_delete, file_that_cannot_be_opened_fails_and_stays) {
    scratch_dir dir;
    EXPECT_FALSE(VD_secure_delete::secure_delete((dir / L"missing.txt").c_str(), nullptr));
    EXPECT_FALSE(VD_secure_delete::secure_delete(static_cast<const wchar_t*>(nullptr), nullptr));

    const std::wstring path = dir / L"locked.txt";
    const std::string original = pattern(5000);
    write_file(path, original);
    {
        // Held without write sharing: the deletion cannot open it.
        vd::unique_file holder(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder.valid());
        recording_progress progress;
        EXPECT_FALSE(VD_secure_delete::secure_delete(path.c_str(), &progress));
        EXPECT_TRUE(progress.reports.empty());
    }
    EXPECT_EQ(original, read_file(path));

    // Held without delete sharing: overwritten, but neither renamed nor deleted, and reported as a failure.
    {
        vd::unique_file holder(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder.valid());
        recording_progress progress;
        EXPECT_FALSE(VD_secure_delete::secure_delete(path.c_str(), &progress));
        EXPECT_EQ(100, progress.reports.back());
    }
    const std::string after = read_file(path);
    EXPECT_EQ(original.size(), after.size());
    EXPECT_NE(original, after);
    EXPECT_FALSE(file_exists(VD_secure_delete::hidden_name(path.c_str(), 0).get_string()));
    EXPECT_FALSE(file_exists(VD_secure_delete::hidden_name(path.c_str(), 1).get_string()));
}

TEST(secure_delete, every_listed_stream_is_overwritten_under_its_own_name) {
    // Without alternate data streams here, a named stream's path is an ordinary file of that name, which
    // is enough to follow the walk over a two-stream list.
    scratch_dir dir;
    const std::wstring path = dir / L"two.txt";
    const std::wstring named = path + L":extra:$DATA";
    write_file(path, pattern(65536));
    write_file(named, pattern(65536 * 3));
    VD_stream_list list;
    list.add(L"::$DATA", 65536);
    list.add(L":extra:$DATA", 65536 * 3);

    recording_progress progress({path, named});
    ASSERT_TRUE(VD_secure_delete::overwrite_streams(path.c_str(), list, &progress));
    // Progress runs over the sum: the main stream is the first quarter.
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(0, progress.reports.front());
    EXPECT_EQ(100, progress.reports.back());
    EXPECT_TRUE(std::is_sorted(progress.reports.begin(), progress.reports.end()));
    // 0, then a buffer and a remainder report per pass of the one-buffer main stream.
    ASSERT_GE(progress.reports.size(), 11u);
    EXPECT_EQ((std::vector<int>{0, 8, 8, 16, 16, 25, 25}),
              std::vector<int>(progress.reports.begin(), progress.reports.begin() + 7));
    const std::string main_after = read_file(path);
    const std::string named_after = read_file(named);
    EXPECT_EQ(65536u, main_after.size());
    EXPECT_EQ(65536u * 3, named_after.size());
    EXPECT_NE(pattern(65536), main_after);
    EXPECT_NE(pattern(65536 * 3), named_after);
    // When the main stream is done the named one is still untouched; after its first pass (three
    // buffers and the remainder report, reports 7 to 10) it holds zeros.
    EXPECT_EQ(pattern(65536 * 3), progress.snapshots[2 * 6 + 1]);
    EXPECT_TRUE(all_bytes(progress.snapshots[2 * 10 + 1], '\x00'));
}

TEST(secure_delete, stream_list_parse_checks_every_record) {
    auto record = [](uint32_t next, const std::wstring& name, int64_t size) {
        std::string r(24 + name.size() * 2, '\0');
        const uint32_t length = static_cast<uint32_t>(name.size() * 2);
        memcpy(&r[0], &next, 4);
        memcpy(&r[4], &length, 4);
        memcpy(&r[8], &size, 8);
        memcpy(&r[16], &size, 8);
        memcpy(&r[24], name.data(), length);
        return r;
    };
    std::string first = record(0, L"::$DATA", 10);
    first.resize(40, '\0');
    const uint32_t next = 40;
    memcpy(&first[0], &next, 4);
    const std::string two = first + record(0, L":x:$DATA", 7);

    VD_stream_list list;
    ASSERT_TRUE(list.parse(two.data(), two.size()));
    ASSERT_EQ(2u, list.entries().size());
    EXPECT_EQ(L":x:$DATA", list.entries()[1].name);
    EXPECT_EQ(17u, list.total_size());
    EXPECT_TRUE(VD_stream_list::is_main_stream(L"::$data"));

    struct {
        const char* what;
        std::string bytes;
    } bad[] = {
        {"empty", ""},
        {"short head", two.substr(0, 20)},
        {"name past the end", two.substr(0, 30)},
        {"second record cut", two.substr(0, two.size() - 2)},
        {"offset past the end", [&] { std::string s = two; uint32_t beyond = 4000; memcpy(&s[0], &beyond, 4); return s; }()},
        {"offset inside the head", [&] { std::string s = two; uint32_t loop = 8; memcpy(&s[0], &loop, 4); return s; }()},
        {"negative size", record(0, L"::$DATA", -1)},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(list.parse(c.bytes.data(), c.bytes.size())) << c.what;
        EXPECT_TRUE(list.entries().empty()) << c.what;
    }
}

}  // namespace
