// Damaged and forged archives: the reading operations and the stub end with a clean failure, read and
// allocate nothing the file does not hold, and write nothing outside the destination.
#include "hx_se_bytes.h"
#include "se_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

using testing_support::scratch_dir;

namespace {

constexpr const wchar_t* k_password = L"hostile";

// How far a reading got. Each flag is set only when its stage succeeds, so a failure at one stage
// leaves the later ones false, and a test can tell an archive that was refused at once (info
// false) from one whose records broke off (session true, complete false).
struct outcome {
    bool info = false, session = false, complete = false;
    size_t records = 0;
};

// Reads an archive as the stub does: info, verifier, session, every record.
outcome read_all(const std::wstring& path) {
    outcome o;
    HX_se_file_manager m(path.c_str());
    auto info = m.get_info();
    if (!info) return o;
    o.info = true;
    if (!info->verify_checksum(k_password)) return o;
    auto cipher = info->create_cipher(k_password, HX_se_cipher::mode_decrypt);
    if (!cipher) return o;
    auto session = m.open_data_session(cipher.get());
    if (!session) return o;
    o.session = true;
    // A null record ends the loop both at the end of the data and at a record that cannot be read,
    // so at_end has to be asked afterwards to tell the two apart. The checks inside are non-fatal:
    // a bad value is reported and the reading goes on.
    while (auto r = session->get_next_data()) {
        ++o.records;
        EXPECT_LE(r->get_length(), HX_se_data::max_length);
        EXPECT_GE(session->get_progress(), 0);
        EXPECT_LE(session->get_progress(), 100);
    }
    o.complete = session->at_end();
    return o;
}

// Each test starts from an intact archive held in memory as good_. Its layout gives the offsets
// used below: 100 bytes of stub, the records, then a closing part of 104 bytes whose size field
// stands 20 bytes before the end of the file.
class se_robustness : public ::testing::Test {
protected:
    void SetUp() override {
        stub_ = dir_ / L"stub.bin";
        testing_support::write_file(stub_, std::string(100, 'S'));
        // These five entries give seven records: one each for the folder, the empty file and the
        // small file, two for big.bin (65536 + 4464 bytes), and a data record plus a tag record
        // for tagged.doc.
        const std::vector<se_test::entry> entries = {
            {L"\\t", true, "", FILE_ATTRIBUTE_DIRECTORY, ""},
            {L"\\t\\empty", false, "", 0, ""},
            {L"\\t\\small.txt", false, "small", FILE_ATTRIBUTE_ARCHIVE, ""},
            {L"\\t\\big.bin", false, se_test::pattern_bytes(70000, 5), FILE_ATTRIBUTE_ARCHIVE, ""},
            {L"\\t\\tagged.doc", false, "tagged", FILE_ATTRIBUTE_ARCHIVE, "opaque tag bytes"},
        };
        const std::wstring path = dir_ / L"good.exe";
        ASSERT_TRUE(se_test::write_archive(path, stub_, entries, k_password));
        good_ = testing_support::read_file(path);
        // The archive must read back in full before its length fields are walked below, because a
        // length of zero would keep that walk at the same place for ever.
        const outcome o = read_all(path);
        ASSERT_TRUE(o.complete);
        ASSERT_EQ(o.records, 7u);
        // Record starts, walked through their clear length fields.
        for (size_t at = 100; at < good_.size() - 104;
             at += hx_se::get_be32(reinterpret_cast<const uint8_t*>(good_.data() + at)))
            record_starts_.push_back(at);
        // A length counts the whole record, its own four bytes included, so adding it to one start
        // gives the next. The walk has to meet the same seven records that the reader returned.
        ASSERT_EQ(record_starts_.size(), 7u);
    }

    // Every variant goes to the same path, so a returned path stands for the latest variant only.
    std::wstring write_variant(const std::string& bytes) {
        const std::wstring p = dir_ / L"variant.exe";
        testing_support::write_file(p, bytes);
        return p;
    }

    static void put(std::string& s, size_t at, uint32_t v) { hx_se::put_be32(reinterpret_cast<uint8_t*>(&s[at]), v); }

    // One byte of a file changed in place: cheaper than writing a whole variant for each flip.
    static void patch(const std::wstring& path, size_t at, char value) {
        // With share mode 0 the open fails while another handle to the file is open, so the
        // reading before it must have let go of the file.
        vd::unique_file f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(f.valid());
        LARGE_INTEGER offset;
        offset.QuadPart = static_cast<LONGLONG>(at);
        DWORD written = 0;
        ASSERT_TRUE(SetFilePointerEx(f.get(), offset, nullptr, FILE_BEGIN));
        ASSERT_TRUE(WriteFile(f.get(), &value, 1, &written, nullptr) && written == 1);
    }

    // Every forged length, each expected to end the reading before its end.
    std::vector<std::pair<std::string, std::string>> forged_lengths() const {
        std::vector<std::pair<std::string, std::string>> out;
        // The info block begins 104 bytes before the end and its size field lies at info + 84,
        // which is 20 bytes before the end.
        const size_t info = good_.size() - 104, n_at = good_.size() - 20;
        for (size_t i = 0; i < record_starts_.size(); ++i) {
            const size_t at = record_starts_[i];
            const uint32_t l = hx_se::get_be32(reinterpret_cast<const uint8_t*>(good_.data() + at));
            // The values cover lengths too small for a record, one byte off either way, a length
            // reaching into what follows, one byte past the end of the record area (info - at +
            // 1), and the signed and unsigned 32-bit limits, where careless sums wrap round.
            for (uint32_t v : {0u, 1u, 3u, 4u, 5u, l - 1, l + 1, 2 * l, uint32_t(info - at + 1), 0x7FFFFFFFu,
                               0xFFFFFFFFu}) {
                std::string s = good_;
                put(s, at, v);
                out.push_back({"record " + std::to_string(i) + " L=" + std::to_string(v), s});
            }
        }
        // The block is 84 bytes long, so 83 and 85 are the nearest wrong sizes; 84 itself is left
        // out because it would give back the good archive.
        for (uint32_t v : {0u, 4u, 19u, 20u, 83u, 85u, uint32_t(good_.size() - 20), uint32_t(good_.size()), 0xFFFFFFFFu}) {
            std::string s = good_;
            put(s, n_at, v);
            out.push_back({"info size " + std::to_string(v), s});
        }
        // Offsets are relative to the info block. The lists must not contain the value the good
        // archive holds, such as 100 for the data start or info for the data end, or the reading
        // would succeed and the test fail.
        const std::pair<size_t, std::vector<uint32_t>> fields[] = {
            {0, {0, 31, 33, 84, 0xFFFFFFFF}},                                             // SaltLen
            {40, {0, 3, 31, 33, 0xFFFFFFFF}},                                             // ChecksumLen
            {76, {0, 99, 101, uint32_t(info + 1), 0xFFFFFFFF}},                         // DataStartFileOffset
            {80, {0, 99, 101, uint32_t(info - 1), uint32_t(info + 1), 0xFFFFFFFF}},       // DataEndFileOffset
        };
        for (const auto& [offset, values] : fields)
            for (uint32_t v : values) {
                std::string s = good_;
                put(s, info + offset, v);
                out.push_back({"info field " + std::to_string(offset) + "=" + std::to_string(v), s});
            }
        return out;
    }

    scratch_dir dir_;
    std::wstring stub_;
    std::string good_;
    std::vector<size_t> record_starts_;
};

}  // namespace

TEST_F(se_robustness, forged_lengths_fail_cleanly) {
    for (const auto& [what, bytes] : forged_lengths()) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(read_all(write_variant(bytes)).complete);
    }
}

TEST_F(se_robustness, truncated_and_shortened_archives_fail_cleanly) {
    const size_t info = good_.size() - 104;
    // The cut stays below the full size, so some of the closing part is missing each time and the
    // reading has to stop at the info block already.
    for (size_t cut = 0; cut < good_.size(); cut += 23) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(read_all(write_variant(good_.substr(0, cut))).info);
    }
    // Bytes taken out of the records while the end stays intact.
    for (size_t at = 100; at < info; at += 331) {
        SCOPED_TRACE(at);
        std::string s = good_;
        // The amount varies with the place: at 100 one byte goes, at 431 it is 1 + 31 = 32. The
        // data offsets in the info block then no longer fit the shortened file.
        s.erase(at, 1 + at % 50);
        EXPECT_FALSE(read_all(write_variant(s)).complete);
    }
}

TEST_F(se_robustness, flipped_bytes_never_crash) {
    // A fixed seed makes the generator give the same flips on each run, so a failure can be
    // repeated.
    std::mt19937 random(12345);
    size_t failed = 0, runs = 0;
    const std::wstring path = write_variant(good_);
    for (; runs < 3000; ++runs) {
        // Flips start behind the 100 stub bytes, whose content does not matter to the reader.
        const size_t at = 100 + random() % (good_.size() - 100);
        patch(path, at, static_cast<char>(good_[at] ^ (1u << (random() % 8))));
        const outcome o = read_all(path);
        if (!o.complete) ++failed;
        patch(path, at, good_[at]);
        // An ASSERT inside patch leaves only patch itself, so the loop has to look for the
        // failure. Going on would test a file in an unknown state.
        if (HasFatalFailure()) return;
    }
    // The format carries no authentication, so a flip may leave a readable archive (for example in the
    // flags field); the records' own checks catch nearly all of them.
    EXPECT_GT(failed, runs * 9 / 10);
}

// The stub on damaged archives: a clear status, no crash, nothing written beside the destination.
TEST_F(se_robustness, stub_fails_cleanly_on_damaged_archives) {
    std::string real_stub = testing_support::read_file(se_test::installed_stub());
    const std::wstring path = dir_ / L"real.exe";
    const std::vector<se_test::entry> entries = {
        {L"\\t", true, "", 0, ""},
        {L"\\t\\a.txt", false, "aaaa", 0, ""},
        {L"\\t\\big.bin", false, se_test::pattern_bytes(70000, 6), 0, ""},
    };
    ASSERT_TRUE(se_test::write_archive(path, se_test::installed_stub(), entries, k_password));
    const std::string good = testing_support::read_file(path);
    const size_t s = real_stub.size();

    std::vector<std::pair<std::string, std::string>> variants;
    std::mt19937 random(777);
    for (int i = 0; i < 120; ++i) {
        std::string v = good;
        const size_t at = s + random() % (good.size() - s);
        v[at] = static_cast<char>(v[at] ^ (1u << (random() % 8)));
        variants.push_back({"flip " + std::to_string(at), v});
    }
    for (size_t cut = s; cut < good.size(); cut += (good.size() - s) / 40)
        variants.push_back({"cut " + std::to_string(cut), good.substr(0, cut)});
    for (uint32_t v : {0u, 3u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        std::string f = good;
        put(f, s, v);
        variants.push_back({"first L " + std::to_string(v), f});
        f = good;
        put(f, good.size() - 20, v);
        variants.push_back({"info size " + std::to_string(v), f});
    }

    // Every variant keeps the stub's own image whole (each change lies beyond its last byte), so whether
    // Wine starts it never depends on the damage: a start that fails is the platform's, and the runner
    // tries it again. Each run is a process start under Wine, mostly waiting: a few run at once, each in a
    // folder of its own.
    struct run {
        se_test::run_result result;
        std::vector<std::pair<std::wstring, se_test::tree_item>> left;  // what the run left in its folder
    };
    std::vector<run> runs(variants.size());
    std::atomic<size_t> next{0};
    auto worker = [&](int index) {
        const std::wstring work = dir_ / (L"work" + std::to_wstring(index));
        CreateDirectoryW(work.c_str(), nullptr);
        const std::wstring exe = work + L"\\v.exe", out = work + L"\\out";
        for (size_t i; (i = next++) < variants.size();) {
            testing_support::write_file(exe, variants[i].second);
            runs[i].result = se_test::run_program(exe, L"--password-stdin --quiet --to \"" + out + L"\"", "hostile\n");
            runs[i].left = se_test::snapshot(work);
            for (auto& [name, item] : runs[i].left)
                if (name == L"\\v.exe") item.data.clear();  // the variant itself, kept in `variants`
            testing_support::remove_tree(out);
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) workers.emplace_back(worker, i);
    for (auto& w : workers) w.join();

    for (size_t i = 0; i < variants.size(); ++i) {
        const auto& [what, bytes] = variants[i];
        const se_test::run_result& r = runs[i].result;
        SCOPED_TRACE(what);
        EXPECT_LE(r.exit_code, 3u) << r.err;
        if (!what.starts_with("flip")) {
            EXPECT_GE(r.exit_code, 2u) << r.err;
        }
        for (const auto& [name, item] : runs[i].left) {
            EXPECT_TRUE(name == L"\\v.exe" || name.starts_with(L"\\out")) << testing_support::narrow(name);
            EXPECT_EQ(name.find(L".~qsx"), std::wstring::npos);
            // A file the stub leaves under an archived name is that file whole: damage never yields one
            // that passes for the original.
            if (!name.starts_with(L"\\out\\") || item.dir) continue;
            const auto original = std::find_if(entries.begin(), entries.end(),
                                               [&](const se_test::entry& e) { return L"\\out" + e.name == name; });
            EXPECT_TRUE(original != entries.end() && original->data == item.data) << testing_support::narrow(name);
        }
    }
}
