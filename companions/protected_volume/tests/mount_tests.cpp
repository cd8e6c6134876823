// Tests of a mounted volume: a temporary backing folder mounted with the real binary,
// used through ordinary file calls and the control file.
#include "key_record.h"
#include "names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Appended to a file name, each of these selects a view of the file. They are strings so that +
// joins them to names.
const std::string raw(qvol::raw_marker), plain(qvol::plain_marker), enc(qvol::encrypted_marker);
// Neither character is one of the volume's markers, so both stay part of a stored name; the worker
// test builds its temporary and backup names with them.
const std::string ecf5 = "\xEE\xB3\xB5", ecf6 = "\xEE\xB3\xB6";
const std::string key1 = "{11111111-2222-3333-4444-555555555555}";
const std::string key2 = "{66666666-7777-8888-9999-AAAAAAAAAAAA}";
// The f_type that statfs reports for a FUSE file system.
constexpr long fuse_magic = 0x65735546;

// A file that cannot be opened reads as empty text here; tests that check the error use try_read
// instead.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the file or empties an existing one, and a pending announcement applies in both cases.
// The stream closes on return, so the next check sees the finished file.
void write_file(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Reads a whole file, or returns the errno of the first failing call.
int try_read(const fs::path& path, std::string& out)
{
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return errno;
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // Saved first, because close may overwrite errno.
            const int error = errno;
            close(fd);
            return error;
        }
        if (got == 0)
            break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return 0;
}

bool contains(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

// Reads the whole source before it opens the target. The names passed in choose the views, so the
// same call can copy plain text, ciphertext or raw bytes.
void copy_bytes(const fs::path& from, const fs::path& to)
{
    write_file(to, read_file(from));
}

// Sorted, because a directory is read in no promised order. The iterator leaves out "." and "..".
std::vector<std::string> listing(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One open handle of the control file.
class Control {
public:
    explicit Control(const fs::path& volume) : fd_(open((volume / ".qorlex-control").c_str(), O_RDWR)) {}
    ~Control()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool is_open() const { return fd_ >= 0; }

    // Sends one request line and takes the reply with a single read, without its line end, so
    // tests can compare with "ok" directly. A failure comes back as text and then shows up in the
    // failed comparison.
    std::string ask(const std::string& line)
    {
        const std::string request = line + "\n";
        if (write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
            return "write failed: " + std::string(std::strerror(errno));
        char reply[70000];
        const ssize_t got = read(fd_, reply, sizeof reply);
        if (got <= 0)
            return "read failed";
        std::string text(reply, static_cast<std::size_t>(got));
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

private:
    // Some state in the volume lasts only as long as this handle: a folder-begin ends when it is
    // closed.
    int fd_;
};

// One daemon and one mount serve the whole suite. Each test works in a folder named after it and
// through its own control handle, so files of different tests do not meet, while the keys are
// shared by all of them.
class MountedVolume : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(access("/dev/fuse", R_OK | W_OK), 0) << "FUSE is not available: /dev/fuse cannot be opened";
        // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
        char pattern[] = "/tmp/qvol-mount-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        fs::create_directories(base_ / "backing");
        fs::create_directories(base_ / "volume");
        daemon_ = fork();
        ASSERT_GE(daemon_, 0);
        if (daemon_ == 0) {
            const std::string backing = (base_ / "backing").string(), volume = (base_ / "volume").string();
            // With -f the daemon stays in the foreground, so the forked process is the one that
            // serves the mount and the one waitpid collects later.
            execl(QVOL_BINARY, QVOL_BINARY, backing.c_str(), volume.c_str(), "-f", static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and the buffered output
            // that the child copied from the test process.
            _exit(127);
        }
        // Polls for at most 200 * 25 ms = 5 s, because the mount appears some time after the fork.
        for (int i = 0; i < 200 && !mounted(); ++i)
            std::this_thread::sleep_for(25ms);
        ASSERT_TRUE(mounted()) << "the volume did not get mounted";
    }

    static void TearDownTestSuite()
    {
        if (daemon_ > 0) {
            // The order matters: unmounting makes the daemon's main loop return, only then can
            // waitpid finish, and the folders are removed last so that the removal does not run
            // through a live mount.
            if (mounted()) {
                const std::string command = "fusermount3 -u '" + (base_ / "volume").string() + "'";
                EXPECT_EQ(std::system(command.c_str()), 0);
            }
            int status = 0;
            waitpid(daemon_, &status, 0);
        }
        if (!base_.empty())
            fs::remove_all(base_);
    }

protected:
    void SetUp() override
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Made through the volume, which creates the folder of the same name in the backing
        // folder; backing_dir_ relies on that.
        fs::create_directories(base_ / "volume" / name);
        dir_ = base_ / "volume" / name;
        backing_dir_ = base_ / "backing" / name;
        rel_ = "/" + name;
        ASSERT_TRUE(control_.is_open());
        // Both keys are set before every test, since the daemon outlives the tests and one of them
        // may have made it forget a key.
        ASSERT_EQ(control_.ask("key " + key1 + " " + std::string(64, '1')), "ok");
        ASSERT_EQ(control_.ask("key " + key2 + " " + std::string(64, '2')), "ok");
    }

    // The mount point exists as an ordinary folder before the mount, so a successful statfs alone
    // proves nothing; the file system type decides.
    static bool mounted()
    {
        struct statfs st {};
        return statfs((base_ / "volume").c_str(), &st) == 0 && st.f_type == fuse_magic;
    }

    // Creates `name` in the test's folder under `key` through an announcement.
    void create_encrypted(const std::string& name, const std::string& text, const std::string& key = key1)
    {
        // Must come before the write, because the announcement is what the creation looks up to
        // find its key.
        ASSERT_EQ(control_.ask("announce " + rel_ + "/" + name + " " + key), "ok");
        write_file(dir_ / name, text);
    }

    static inline fs::path base_;
    // Stays at -1 until fork has run, so the teardown can tell that there is no process to wait
    // for.
    static inline pid_t daemon_ = -1;
    fs::path dir_, backing_dir_;
    std::string rel_;
    // Opened anew for each test object. This works because the suite's setup has set base_ and
    // mounted the volume before the first object is built.
    Control control_{base_ / "volume"};
};

TEST_F(MountedVolume, PlainFileIsStoredAsWritten)
{
    write_file(dir_ / "notes.txt", "just plain text");
    EXPECT_EQ(read_file(backing_dir_ / "notes.txt"), "just plain text");
    EXPECT_EQ(control_.ask("query " + rel_ + "/notes.txt"), "ok file none");
    // Without a key there is no record to put in front, so even the raw view equals the stored
    // bytes.
    for (const std::string& marker : {raw, plain, enc})
        EXPECT_EQ(read_file(dir_ / ("notes.txt" + marker)), "just plain text");
}

TEST_F(MountedVolume, AnnouncedFileIsEncryptedAtRestAndPlainThroughItsName)
{
    // The long run of one letter would show up in the backing file if equal plain text were stored
    // as equal or readable bytes.
    const std::string text = "The quarterly figures are confidential. " + std::string(5000, 'x');
    create_encrypted("report.txt", text);
    const std::string stored = read_file(backing_dir_ / "report.txt");
    // The key record takes no room in the backing file's content; only the raw view puts it in
    // front.
    EXPECT_EQ(stored.size(), text.size());
    EXPECT_FALSE(contains(stored, "quarterly"));
    EXPECT_FALSE(contains(stored, std::string(32, 'x')));

    EXPECT_EQ(read_file(dir_ / "report.txt"), text);
    EXPECT_EQ(read_file(dir_ / ("REPORT.TXT" + plain)), text);
    EXPECT_EQ(read_file(dir_ / ("report.txt" + enc)), stored);
    const std::string raw_view = read_file(dir_ / ("report.txt" + raw));
    ASSERT_EQ(raw_view.size(), qvol::KeyRecord::size + stored.size());
    EXPECT_EQ(raw_view.substr(qvol::KeyRecord::size), stored);
    // The size that stat reports has to agree with what a read delivers in each view: the raw view
    // is larger by the record, the normal one is not.
    EXPECT_EQ(fs::file_size(dir_ / ("report.txt" + raw)), raw_view.size());
    EXPECT_EQ(fs::file_size(dir_ / "report.txt"), text.size());
    EXPECT_EQ(control_.ask("query " + rel_ + "/Report.TXT" + enc), "ok file " + key1);

    // Without its key the plain text is out of reach; the stored bytes are not.
    ASSERT_EQ(control_.ask("forget " + key1), "ok");
    std::string out;
    EXPECT_EQ(try_read(dir_ / "report.txt", out), EACCES);
    // Refused at the open, for reading and writing alike, so no reader mistakes a failed read for the end.
    for (const std::string& name : {std::string("report.txt"), "report.txt" + plain})
        for (const int mode : {O_RDONLY, O_WRONLY, O_RDWR}) {
            // Cleared so that an EACCES left from an earlier call cannot satisfy the check.
            errno = 0;
            const int fd = open((dir_ / name).c_str(), mode);
            EXPECT_EQ(fd, -1) << name << " " << mode;
            EXPECT_EQ(errno, EACCES) << name << " " << mode;
            if (fd >= 0)
                close(fd);
        }
    // The raw view hands out stored bytes, so it opens without the key.
    const int raw_fd = open((dir_ / ("report.txt" + raw)).c_str(), O_RDONLY);
    EXPECT_GE(raw_fd, 0);
    close(raw_fd);
    // A handle opened while the key was there: once the key goes, its reads fail, never a read of nothing.
    ASSERT_EQ(control_.ask("key " + key1 + " " + std::string(64, '1')), "ok");
    // Opened while the key is present, because without it the open itself would already be
    // refused.
    const int held = open((dir_ / "report.txt").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(control_.ask("forget " + key1), "ok");
    char some[4096];
    errno = 0;
    EXPECT_EQ(pread(held, some, sizeof some, 0), -1);
    EXPECT_EQ(errno, EACCES);
    close(held);
    EXPECT_EQ(try_read(dir_ / ("report.txt" + enc), out), 0);
    EXPECT_EQ(out, stored);
    // Forgetting a key changes nothing in the file: once the key is set again, the same stored
    // bytes read as before.
    ASSERT_EQ(control_.ask("key " + key1 + " " + std::string(64, '1')), "ok");
    EXPECT_EQ(read_file(dir_ / "report.txt"), text);
}

TEST_F(MountedVolume, AnnouncementDecidesTheNextCreationOnly)
{
    // Announced before the folder key is set, and still stronger than it: a.txt comes out plain
    // although every new file in the folder would otherwise get key1.
    ASSERT_EQ(control_.ask("announce " + rel_ + "/a.txt none"), "ok");
    ASSERT_EQ(control_.ask("folder-begin " + rel_ + " " + key1), "ok");
    write_file(dir_ / "a.txt", "announced plain");
    write_file(dir_ / "b.txt", "keyed by the folder");
    // A second file shows that the folder's key is not used up by the first creation, as an
    // announcement would be.
    write_file(dir_ / "c.txt", "keyed by the folder too");
    EXPECT_EQ(control_.ask("query " + rel_ + "/a.txt"), "ok file none");
    EXPECT_EQ(control_.ask("query " + rel_ + "/b.txt"), "ok file " + key1);
    EXPECT_EQ(control_.ask("query " + rel_ + "/c.txt"), "ok file " + key1);
    // The marker in the name also outranks the folder's key.
    write_file(dir_ / ("d.txt" + plain), "the plain view creates plain files");
    EXPECT_EQ(control_.ask("query " + rel_ + "/d.txt"), "ok file none");
    ASSERT_EQ(control_.ask("folder-end"), "ok");
    write_file(dir_ / "e.txt", "after the end");
    EXPECT_EQ(control_.ask("query " + rel_ + "/e.txt"), "ok file none");

    // Closing the handle also ends a keyed creation.
    {
        // A separate handle, so that the end of this block closes it while control_ stays open for
        // the queries below.
        Control other(base_ / "volume");
        ASSERT_EQ(other.ask("folder-begin " + rel_ + " " + key2), "ok");
        write_file(dir_ / "f.txt", "keyed");
    }
    write_file(dir_ / "g.txt", "plain again");
    EXPECT_EQ(control_.ask("query " + rel_ + "/f.txt"), "ok file " + key2);
    EXPECT_EQ(control_.ask("query " + rel_ + "/g.txt"), "ok file none");

    // A creation through the encrypted view needs a key to be under.
    EXPECT_EQ(open((dir_ / ("h.txt" + enc)).c_str(), O_CREAT | O_WRONLY, 0644), -1);
    // No folder key is in force any more and nothing was announced for h.txt, so there is no key
    // to create it under.
    EXPECT_EQ(errno, EACCES);
}

TEST_F(MountedVolume, FolderKeyComesFromItsMarkerFile)
{
    fs::create_directories(dir_ / "Secured");
    // The folder's key is read from this small text file of "name:value" lines, closed by a 0x1A
    // byte.
    write_file(dir_ / "Secured" / ".hxkey", "KeyUid:" + key2 + "\r\nNoEncryption:0\r\n\x1A");
    fs::create_directories(dir_ / "Open");
    write_file(dir_ / "Open" / ".hxkey", "NoEncryption:1\r\n\x1A");
    // Asked in another case than the folder was made in, so folder queries fold case as file
    // queries do.
    EXPECT_EQ(control_.ask("query " + rel_ + "/SECURED"), "ok folder " + key2);
    EXPECT_EQ(control_.ask("query " + rel_ + "/Open"), "ok folder none");
    // A key in a subfolder does not reach up to its parent.
    EXPECT_EQ(control_.ask("query " + rel_), "ok folder none");
}

// The in-place encryption and decryption as the module's workers run them.
TEST_F(MountedVolume, WorkerSequencesEncryptReencryptAndDecryptInPlace)
{
    const std::string text = "Plain text that the worker encrypts in place.";
    const fs::path file = dir_ / "doc.txt";
    // The endings are part of the stored names. A marker added after them, as in temp + enc, is
    // stripped and leads back to the same file.
    const std::string temp = "doc.txt01" + ecf5, backup = "doc.txt01" + ecf6;
    write_file(file, text);

    // Encryption of a plain file.
    ASSERT_EQ(control_.ask("announce " + rel_ + "/" + temp + enc + " " + key1), "ok");
    // Reads plain text and writes under key1. The announcement named the file with a marker and
    // this creation does not, yet they meet, because the marker is no part of the name.
    copy_bytes(file, dir_ / temp);
    // The original moves aside first, the new file takes its name next, and the original is
    // deleted last, so a complete copy exists at every step.
    fs::rename(dir_ / ("doc.txt" + plain), dir_ / backup);
    // The views on the two sides of a rename convert nothing: the file keeps its key and its
    // stored bytes.
    fs::rename(dir_ / (temp + enc), dir_ / ("doc.txt" + raw));
    ASSERT_TRUE(fs::remove(dir_ / (backup + plain)));
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"doc.txt"});
    EXPECT_EQ(control_.ask("query " + rel_ + "/doc.txt"), "ok file " + key1);
    EXPECT_EQ(read_file(file), text);
    EXPECT_FALSE(contains(read_file(backing_dir_ / "doc.txt"), "Plain text"));

    // Re-encryption under another key.
    ASSERT_EQ(control_.ask("announce " + rel_ + "/" + temp + enc + " " + key2), "ok");
    // The normal name still decrypts with the old key here, while the new temporary file is
    // written under key2.
    copy_bytes(file, dir_ / temp);
    fs::rename(dir_ / ("doc.txt" + enc), dir_ / (backup + raw));
    fs::rename(dir_ / (temp + enc), dir_ / ("doc.txt" + raw));
    ASSERT_TRUE(fs::remove(dir_ / backup));
    EXPECT_EQ(control_.ask("query " + rel_ + "/doc.txt"), "ok file " + key2);
    EXPECT_EQ(read_file(file), text);

    // Decryption.
    ASSERT_EQ(control_.ask("announce " + rel_ + "/" + temp + plain + " none"), "ok");
    copy_bytes(file, dir_ / (temp + plain));
    fs::rename(dir_ / ("doc.txt" + enc), dir_ / (backup + raw));
    // The temporary file was created as plain, so after this rename the backing file holds the
    // text itself.
    fs::rename(dir_ / (temp + plain), file);
    ASSERT_TRUE(fs::remove(dir_ / backup));
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"doc.txt"});
    EXPECT_EQ(control_.ask("query " + rel_ + "/doc.txt"), "ok file none");
    EXPECT_EQ(read_file(backing_dir_ / "doc.txt"), text);
}

TEST_F(MountedVolume, RawCopiesKeepTheKeyWhereverTheyGo)
{
    const std::string text = "copied through the raw view " + std::string(70000, 'r');
    create_encrypted("source.bin", text, key2);
    // Nothing was announced for the copy: it gets its key from the record at the front of the raw
    // bytes written to it.
    copy_bytes(dir_ / ("source.bin" + raw), dir_ / ("copy.bin" + raw));
    EXPECT_EQ(control_.ask("query " + rel_ + "/copy.bin"), "ok file " + key2);
    EXPECT_EQ(read_file(dir_ / "copy.bin"), text);

    // Off the volume and back: the raw bytes are a self-contained encrypted file.
    const fs::path outside = base_ / "outside.bin";
    // This file lies beside the mount point and not under it, so the volume takes no part in
    // storing it.
    copy_bytes(dir_ / ("source.bin" + raw), outside);
    EXPECT_FALSE(contains(read_file(outside), "copied through"));
    copy_bytes(outside, dir_ / ("back.bin" + raw));
    EXPECT_EQ(read_file(dir_ / "back.bin"), text);

    // Raw bytes written through the plain name are just bytes; the record is not rewritable.
    copy_bytes(dir_ / ("source.bin" + raw), dir_ / "blob.bin");
    EXPECT_EQ(control_.ask("query " + rel_ + "/blob.bin"), "ok file none");
    const int fd = open((dir_ / ("source.bin" + raw)).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Offset 10 lies within the key record that the raw view shows in front of the content.
    EXPECT_EQ(pwrite(fd, "XXXX", 4, 10), -1);
    EXPECT_EQ(errno, EINVAL);
    close(fd);
    // The refused write must have changed nothing.
    EXPECT_EQ(read_file(dir_ / "source.bin"), text);
}

TEST_F(MountedVolume, AliasesResolveWithoutCaseAndAreNeverListed)
{
    write_file(dir_ / "Mixed.Case", "content");
    fs::create_directories(dir_ / "Sub");
    for (const std::string& marker : {raw, plain, enc}) {
        // Markers and other case are used in a middle component as well as in the last. The kernel
        // resolves the ".." itself, so the volume's resolver, which refuses such a component,
        // never sees it.
        EXPECT_EQ(read_file(dir_ / ("sub" + marker) / ".." / ("mixed.case" + marker)), "content");
        EXPECT_TRUE(fs::exists(dir_ / ("MIXED.CASE" + marker)));
    }
    // Shows the stored spelling of each name once, whatever aliases were used before.
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"Mixed.Case", "Sub"}));
    EXPECT_FALSE(fs::exists(dir_ / ("missing" + raw)));
    // Names that would end in a marker after stripping one cannot be created.
    EXPECT_EQ(open((dir_ / ("x" + raw + raw)).c_str(), O_CREAT | O_WRONLY, 0644), -1);
    // Only one marker is stripped, so "x" with two raw markers leaves a name that still ends in
    // one, and the resolver does not allow that as a new name.
    EXPECT_EQ(errno, EINVAL);
    EXPECT_NE(mkdir((dir_ / ("y" + enc + enc)).c_str(), 0755), 0);
    // A marker on a new folder's name is stripped like any other.
    ASSERT_EQ(mkdir((dir_ / ("Made" + plain)).c_str(), 0755), 0);
    EXPECT_TRUE(fs::is_directory(backing_dir_ / "Made"));
    // Renaming a file onto itself in other case changes its case.
    fs::rename(dir_ / "Mixed.Case", dir_ / ("MIXED.case" + enc));
    // Sorted by byte value, so "MIXED.case" comes before "Made": "I" is less than "a".
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"MIXED.case", "Made", "Sub"}));
    // Deleting through an alias deletes the file.
    ASSERT_TRUE(fs::remove(dir_ / ("mixed.case" + raw)));
    EXPECT_FALSE(fs::exists(backing_dir_ / "MIXED.case"));
    ASSERT_EQ(rmdir((dir_ / ("made" + raw)).c_str()), 0);
}

TEST_F(MountedVolume, ControlFileIsReservedAndHidden)
{
    EXPECT_EQ(control_.ask("hello"), "ok qorlex-volume 1");
    const fs::path root = base_ / "volume";
    for (const auto& name : listing(root))
        EXPECT_FALSE(qvol::names_match(name, ".qorlex-control"));
    EXPECT_NE(unlink((root / ".qorlex-control").c_str()), 0);
    write_file(dir_ / "f", "x");
    // The reserved name is matched without regard to case, so the upper-case form is no way around
    // it.
    EXPECT_NE(rename((dir_ / "f").c_str(), (root / ".QORLEX-CONTROL").c_str()), 0);
    EXPECT_NE(mkdir((root / ".qorlex-control").c_str(), 0755), 0);
    // A path in a control request does not pass through the kernel's lookup, so here the ".." does
    // reach the resolver. rfind with position 0 tests for a prefix, which leaves the rest of the
    // message open.
    EXPECT_EQ(control_.ask("query " + rel_ + "/../../etc/passwd").rfind("error bad-request", 0), 0u);
    // Another error than above: the path is well formed, but the name is reserved.
    EXPECT_EQ(control_.ask("query /.qorlex-control").rfind("error refused", 0), 0u);
}

// Names looked up in other case come from the volume's index of a folder's names: it follows every
// name change through the volume, and a change of the backing folder made from outside.
TEST_F(MountedVolume, NamesInOtherCaseFollowEveryChangeOfTheFolder)
{
    for (int i = 0; i < 300; ++i)
        write_file(dir_ / ("Entry" + std::to_string(i) + ".txt"), std::to_string(i));
    EXPECT_EQ(read_file(dir_ / "ENTRY7.TXT"), "7");
    // A miss on purpose before the file is created: the lookup after the creation must not answer
    // from this earlier result.
    EXPECT_FALSE(fs::exists(dir_ / "entry300.txt"));
    write_file(dir_ / "Entry300.txt", "300");
    EXPECT_EQ(read_file(dir_ / "entry300.TXT"), "300");
    // The source is given in other case too, so the rename has to find "Entry7.txt" before it can
    // replace it with the new name.
    fs::rename(dir_ / "entry7.txt", dir_ / "Moved7.txt");
    EXPECT_FALSE(fs::exists(dir_ / "ENTRY7.txt"));
    EXPECT_EQ(read_file(dir_ / "moved7.TXT"), "7");
    ASSERT_TRUE(fs::remove(dir_ / "MOVED7.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "moved7.txt"));
    fs::rename(dir_ / "Entry8.txt", dir_ / "ENTRY8.txt");
    // 300 files from the loop and Entry300 make 301, the deleted Moved7 leaves 300, and a change
    // of case only must neither add nor lose a name.
    EXPECT_EQ(listing(dir_).size(), 300u);
    EXPECT_EQ(read_file(dir_ / "entry8.txt"), "8");
    // From outside, after the folder's clock has moved on.
    usleep(50000);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the lookup.
    std::ofstream(backing_dir_ / "Outside.txt") << "outside";
    EXPECT_EQ(read_file(dir_ / "OUTSIDE.TXT"), "outside");
    usleep(50000);
    fs::remove(backing_dir_ / "Entry9.txt");
    EXPECT_FALSE(fs::exists(dir_ / "entry9.txt"));
}

// A folder's own times and attributes, set through the volume, change none of its names: the index
// keeps answering for them (set back after every change of a file in the folder, they must not cost a
// reading of the whole folder), and a later change from outside still shows.
TEST_F(MountedVolume, NamesInOtherCaseSurviveChangesOfTheFolderItself)
{
    for (int i = 0; i < 50; ++i)
        write_file(dir_ / ("Entry" + std::to_string(i) + ".txt"), std::to_string(i));
    // A lookup in other case before the folder is touched, so that the index has been used before
    // its times and attributes change.
    EXPECT_EQ(read_file(dir_ / "ENTRY7.TXT"), "7");
    // The first entry is the access time, the second the modification time; both lie far in the
    // past.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir_.c_str(), times, 0), 0);
    // Setting and removing an attribute changes the folder's status but none of its names.
    ASSERT_EQ(setxattr(dir_.c_str(), "user.DOSATTRIB", "0x10", 4, 0), 0);
    ASSERT_EQ(removexattr(dir_.c_str(), "user.DOSATTRIB"), 0);
    struct stat st {};
    ASSERT_EQ(stat(dir_.c_str(), &st), 0);
    // Makes sure the time really reached the folder; otherwise the lookups below would prove
    // nothing.
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(read_file(dir_ / "entry8.TXT"), "8");
    EXPECT_FALSE(fs::exists(dir_ / "entry50.txt"));
    fs::rename(dir_ / "ENTRY9.txt", dir_ / "Moved9.txt");
    EXPECT_EQ(read_file(dir_ / "MOVED9.txt"), "9");
    EXPECT_FALSE(fs::exists(dir_ / "entry9.txt"));
    usleep(50000);
    std::ofstream(backing_dir_ / "Outside.txt") << "outside";
    EXPECT_EQ(read_file(dir_ / "OUTSIDE.TXT"), "outside");
    usleep(50000);
    fs::remove(backing_dir_ / "Entry10.txt");
    EXPECT_FALSE(fs::exists(dir_ / "entry10.txt"));
    // A listing shows the same names, as the backing folder holds them, "." and ".." first.
    std::vector<std::string> listed, backing;
    // Read with readdir, because the directory iterator used elsewhere hides "." and "..", which
    // this part checks.
    DIR* dir = opendir(dir_.c_str());
    ASSERT_NE(dir, nullptr);
    while (const dirent* entry = readdir(dir))
        listed.push_back(entry->d_name);
    closedir(dir);
    ASSERT_GE(listed.size(), 2u);
    EXPECT_EQ(listed[0], ".");
    EXPECT_EQ(listed[1], "..");
    // Taken out before the comparison, since the list made from the backing folder does not have
    // them.
    listed.erase(listed.begin(), listed.begin() + 2);
    std::sort(listed.begin(), listed.end());
    for (const auto& entry : fs::directory_iterator(backing_dir_))
        backing.push_back(entry.path().filename().string());
    std::sort(backing.begin(), backing.end());
    EXPECT_EQ(listed, backing);
    // Exactly one shows that the renamed file is neither missing nor listed twice; the file
    // removed from outside must be gone.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "Moved9.txt"), 1);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "Outside.txt"), 1);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "Entry10.txt"), 0);
}

// Wine reads a whole folder to find a name it missed in other case unless the folder answers the
// case-folding name; the volume folds case itself, so every folder answers it, and it stays out of
// listings and cannot be made into a file.
TEST_F(MountedVolume, EveryFolderSaysItFoldsCaseWithoutListingIt)
{
    fs::create_directories(dir_ / "Sub");
    // The volume's root, a folder in it and a nested one, because each folder has to answer on its
    // own.
    for (const fs::path& folder : {base_ / "volume", dir_, dir_ / "Sub"}) {
        struct stat st {};
        ASSERT_EQ(stat((folder / ".ciopfs").c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        for (const auto& name : listing(folder))
            EXPECT_FALSE(qvol::names_match(name, ".ciopfs"));
    }
    EXPECT_EQ(open((dir_ / ".ciopfs").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644), -1);
    // Only the exact spelling is answered as the special name; any other case takes the normal
    // lookup and is then refused as a new name.
    EXPECT_EQ(open((dir_ / ".CIOPFS").c_str(), O_CREAT | O_WRONLY, 0644), -1);
    write_file(dir_ / "f", "x");
    EXPECT_NE(rename((dir_ / "f").c_str(), (dir_ / ".ciopfs").c_str()), 0);
    EXPECT_NE(mkdir((dir_ / ".ciopfs").c_str(), 0755), 0);
    EXPECT_NE(unlink((dir_ / ".ciopfs").c_str()), 0);
    // None of the attempts above may have left a real entry in the backing folder.
    EXPECT_FALSE(fs::exists(backing_dir_ / ".ciopfs"));
    // The refused rename left its source in place.
    EXPECT_EQ(read_file(dir_ / "F"), "x");
}

TEST_F(MountedVolume, MappedWritesToAnEncryptedFileReadBack)
{
    // 3 * 4096 + 100 = 12388 bytes: the last page is only partly used, so writing back whole pages
    // must not round the size up to 16384.
    const std::size_t size = 3 * 4096 + 100;
    create_encrypted("mapped.bin", std::string(size, '\0'));
    const int fd = open((dir_ / "mapped.bin").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // MAP_SHARED is what carries the changes to the file; a private mapping would keep them in
    // memory.
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* bytes = static_cast<char*>(map);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    // Waits until the changed pages have been written, so that the checks below see them.
    ASSERT_EQ(msync(map, size, MS_SYNC), 0);
    munmap(map, size);
    close(fd);
    const std::string back = read_file(dir_ / "mapped.bin");
    ASSERT_EQ(back.size(), size);
    for (std::size_t i = 0; i < size; ++i)
        ASSERT_EQ(back[i], static_cast<char>('a' + i % 26)) << i;
    // The pattern repeats all through the file, so it would be found if any full stretch of it had
    // been stored unencrypted.
    EXPECT_FALSE(contains(read_file(backing_dir_ / "mapped.bin"), "abcdefghij"));
}

TEST_F(MountedVolume, SizeChangesOfEncryptedFilesReadAsZeros)
{
    create_encrypted("sized.bin", "0123456789");
    // The front part of the raw view is the key record; it is kept to compare with the one after
    // the file is emptied.
    const std::string record_before = read_file(dir_ / ("sized.bin" + raw)).substr(0, qvol::KeyRecord::size);
    fs::resize_file(dir_ / "sized.bin", 5000);
    // 10 old characters and 4990 zeros make 5000.
    std::string expected = "0123456789" + std::string(4990, '\0');
    EXPECT_EQ(read_file(dir_ / "sized.bin"), expected);
    // The added zeros are encrypted as well. Zeros in the backing file would mean that the growth
    // had bypassed the encryption.
    EXPECT_NE(read_file(backing_dir_ / "sized.bin").substr(10, 100), std::string(100, '\0'));

    // A write past the end leaves a gap of zeros.
    const int fd = open((dir_ / "sized.bin").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "END", 3, 8000), 3);
    close(fd);
    // The gap runs from 5000 to 8000, so 3000 zeros come before "END" and the size becomes 8003.
    expected += std::string(3000, '\0') + "END";
    EXPECT_EQ(read_file(dir_ / "sized.bin"), expected);

    fs::resize_file(dir_ / "sized.bin", 4);
    EXPECT_EQ(read_file(dir_ / "sized.bin"), "0123");

    // Emptying keeps the key but renews the nonce.
    write_file(dir_ / "sized.bin", "fresh");
    EXPECT_EQ(control_.ask("query " + rel_ + "/sized.bin"), "ok file " + key1);
    // The key is the same as before, so the difference lies in the rest of the record.
    EXPECT_NE(read_file(dir_ / ("sized.bin" + raw)).substr(0, qvol::KeyRecord::size), record_before);
    EXPECT_EQ(read_file(dir_ / "sized.bin"), "fresh");

    // An announcement also applies when an existing file is overwritten.
    ASSERT_EQ(control_.ask("announce " + rel_ + "/sized.bin none"), "ok");
    write_file(dir_ / "sized.bin", "now plain");
    EXPECT_EQ(read_file(backing_dir_ / "sized.bin"), "now plain");

    // ... also when it is emptied through its open handle, as Wine overwrites a file.
    ASSERT_EQ(control_.ask("announce " + rel_ + "/sized.bin" + enc + " " + key2), "ok");
    {
        // Opened without O_TRUNC, so the file is still plain here; the ftruncate to 0 below is
        // what brings the announced key in.
        const int fd = open((dir_ / "sized.bin").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 0), 0);
        ASSERT_EQ(write(fd, "overwritten", 11), 11);
        close(fd);
    }
    EXPECT_EQ(control_.ask("query " + rel_ + "/sized.bin"), "ok file " + key2);
    EXPECT_EQ(read_file(dir_ / "sized.bin"), "overwritten");

    // Emptying through the raw view leaves a plain empty file.
    create_encrypted("emptied.bin", "abc");
    write_file(dir_ / ("emptied.bin" + raw), "");
    // An empty raw file has no record in front, and so no key.
    EXPECT_EQ(control_.ask("query " + rel_ + "/emptied.bin"), "ok file none");
}

TEST_F(MountedVolume, ExtendedAttributesPassThroughExceptTheKeyRecord)
{
    create_encrypted("attrs.txt", "x");
    // The alias differs in case and carries a marker, yet has to reach the same attributes.
    const std::string path = (dir_ / "attrs.txt").string(), alias = (dir_ / ("ATTRS.txt" + raw)).string();
    ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", "0x22", 4, 0), 0);
    char value[64] = {};
    ASSERT_EQ(getxattr(alias.c_str(), "user.DOSATTRIB", value, sizeof value), 4);
    EXPECT_EQ(std::string(value, 4), "0x22");
    char names[256] = {};
    const ssize_t listed = listxattr(path.c_str(), names, sizeof names);
    // The length is given because the list holds names that each end in a NUL: 14 characters and
    // the NUL make 15. Equality with the whole list also shows that the key attribute is not
    // listed.
    EXPECT_EQ(std::string(names, static_cast<std::size_t>(listed)), std::string("user.DOSATTRIB\0", 15));
    EXPECT_EQ(getxattr(path.c_str(), qvol::KeyAttribute::name, value, sizeof value), -1);
    EXPECT_EQ(setxattr(path.c_str(), qvol::KeyAttribute::name, "x", 1, 0), -1);
    EXPECT_EQ(removexattr(path.c_str(), qvol::KeyAttribute::name), -1);
    // The refused calls above left the key as it was.
    EXPECT_EQ(control_.ask("query " + rel_ + "/attrs.txt"), "ok file " + key1);

    // Special information travels with copy-info; the key and the DOS attributes do not.
    ASSERT_EQ(setxattr(path.c_str(), "user.tag", "t", 1, 0), 0);
    write_file(dir_ / "other.txt", "y");
    // Both paths carry the raw marker, which is stripped in control requests as it is in file
    // calls.
    ASSERT_EQ(control_.ask("copy-info " + rel_ + "/attrs.txt" + raw + " " + rel_ + "/other.txt" + raw), "ok");
    EXPECT_EQ(getxattr((dir_ / "other.txt").c_str(), "user.tag", value, sizeof value), 1);
    EXPECT_EQ(getxattr((dir_ / "other.txt").c_str(), "user.DOSATTRIB", value, sizeof value), -1);
    EXPECT_EQ(control_.ask("query " + rel_ + "/other.txt"), "ok file none");

    ASSERT_EQ(removexattr(alias.c_str(), "user.DOSATTRIB"), 0);
    EXPECT_EQ(getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value), -1);
}

TEST_F(MountedVolume, EverydayOperationsWork)
{
    const fs::path file = dir_ / "daily.txt";
    create_encrypted("daily.txt", "daily");
    EXPECT_EQ(chmod(file.c_str(), 0444), 0);
    EXPECT_EQ(fs::status(backing_dir_ / "daily.txt").permissions() & fs::perms::owner_write, fs::perms::none);
    // Made writable again, because the file is opened for writing further down.
    EXPECT_EQ(chmod(file.c_str(), 0644), 0);
    const timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    struct stat st {};
    // The time was set through the plain name and is read through the encrypted view, since both
    // stand for one backing file.
    ASSERT_EQ(stat((dir_ / ("daily.txt" + enc)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    struct stat backing_st {};
    ASSERT_EQ(stat((backing_dir_ / "daily.txt").c_str(), &backing_st), 0);
    // Every name of the file reports the backing file's inode number: Windows' file id, which share
    // modes and whatever is kept per file (tags) go by.
    for (const std::string& alias : {std::string(), raw, plain, enc}) {
        ASSERT_EQ(stat((dir_ / ("daily.txt" + alias)).c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, backing_st.st_ino) << alias;
    }
    const int fd = open(file.c_str(), O_RDWR | O_APPEND);
    ASSERT_GE(fd, 0);
    // Appending to an encrypted file has to continue after the existing 5 characters, which gives
    // 14 in all.
    ASSERT_EQ(write(fd, " appended", 9), 9);
    EXPECT_EQ(fsync(fd), 0);
    EXPECT_EQ(fdatasync(fd), 0);
    close(fd);
    EXPECT_EQ(read_file(file), "daily appended");
    struct statfs fs_st {};
    EXPECT_EQ(statfs(file.c_str(), &fs_st), 0);
    fs::rename(file, dir_ / "renamed.txt");
    EXPECT_EQ(read_file(dir_ / "renamed.txt"), "daily appended");
    // The key moves with the file; the new name needs no announcement.
    EXPECT_EQ(control_.ask("query " + rel_ + "/renamed.txt"), "ok file " + key1);
    // An open file can still be used after it is deleted.
    const int open_fd = open((dir_ / "renamed.txt").c_str(), O_RDONLY);
    ASSERT_GE(open_fd, 0);
    ASSERT_TRUE(fs::remove(dir_ / "renamed.txt"));
    char buffer[5] = {};
    // Read through the handle after the name is gone, and still decrypted.
    EXPECT_EQ(pread(open_fd, buffer, 5, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "daily");
    close(open_fd);
    // The file deleted while it was open must leave no other name behind in the folder.
    EXPECT_TRUE(listing(dir_).empty());
}

} // namespace
