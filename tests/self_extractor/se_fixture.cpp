#include "se_fixture.h"

#include "test_support.h"
#include "vd_handle.h"

#include <algorithm>

namespace se_test {

// Returns void because ASSERT_TRUE needs it; a caller learns of a failure through HasFatalFailure.
// Data and tags of a folder entry are not written.
void append_entry(HX_se_file_manager& archive, const entry& e, const HX_se_cipher& cipher) {
    if (e.dir) {
        HX_se_data r(e.name.c_str(), 0);
        r.set_dir(true);
        r.set_attributes(e.attributes | FILE_ATTRIBUTE_DIRECTORY);  // as the listing of a folder gives them
        ASSERT_TRUE(archive.append_record(r, &cipher));
        return;
    }
    const bool tagged = !e.tags.empty();
    size_t done = 0;
    // The body runs at least once, so an empty file still gets one record, without bytes. A file
    // of 70000 bytes gives 65536 bytes at offset 0 and 4464 at offset 65536; one of exactly 65536
    // bytes gives a single record.
    do {
        const size_t n = std::min<size_t>(HX_se_data::max_length, e.data.size() - done);
        HX_se_data r(e.name.c_str(), static_cast<uint32_t>(done));
        if (n) r.set_bytes(reinterpret_cast<const uint8_t*>(e.data.data() + done), static_cast<uint32_t>(n));
        // An empty file is stored with attributes 0, whatever the entry asks for.
        r.set_attributes(e.data.empty() ? 0 : e.attributes);
        done += n;
        // Only the final record of a file carries the last flag. When tags follow, the data
        // records leave it unset and the tag record takes it.
        r.set_last(done == e.data.size() && !tagged);
        ASSERT_TRUE(archive.append_record(r, &cipher));
    } while (done < e.data.size());
    // Tags go into one record at offset 0 and are not split, so they have to fit into a single
    // record.
    if (tagged) {
        HX_se_data r(e.name.c_str(), 0);
        r.set_ea(true);
        r.set_last(true);
        r.set_bytes(reinterpret_cast<const uint8_t*>(e.tags.data()), static_cast<uint32_t>(e.tags.size()));
        ASSERT_TRUE(archive.append_record(r, &cipher));
    }
}

namespace {

// The stub, the records `append` writes (false: it failed) and the info block with `flags`.
template <typename Append>
bool write_with(const std::wstring& path, const std::wstring& stub, const wchar_t* password, uint32_t flags,
                Append append) {
    HX_se_file_manager archive(path.c_str());
    HX_se_info info;
    // The reader makes its cipher from the stored info and the password alone, so the info object
    // that yields the cipher here must be the one written at the end, with its salt unchanged in
    // between.
    if (!info.update_salt() || !info.update_checksum(password)) return false;
    auto cipher = info.create_cipher(password, HX_se_cipher::mode_encrypt);
    // The file is emptied before the stub goes in, so an archive left at this path by an earlier
    // call does not end up in front of it.
    if (!cipher || !archive.clear() || !archive.append(stub.c_str())) return false;
    // The size after the stub is where the first record will start: 100 for a stub of 100 bytes.
    // Taken any later, it would skip records.
    info.set_data_start_file_offset(archive.get_size());
    if (!append(archive, *cipher)) return false;
    // Read before write_info adds to the file, so the end offset is where the records stop.
    // Without records it equals the start offset.
    info.set_data_end_file_offset(archive.get_size());
    info.set_flags(flags);
    return archive.write_info(info);
}

}  // namespace

bool write_archive(const std::wstring& path, const std::wstring& stub, const std::vector<entry>& entries,
                   const wchar_t* password) {
    // Flag 1 marks an archive of exactly one file; a lone folder gets 0.
    const bool single = entries.size() == 1 && !entries[0].dir;
    return write_with(path, stub, password, single ? 1 : 0, [&](HX_se_file_manager& archive, HX_se_cipher& cipher) {
        for (const auto& e : entries) {
            append_entry(archive, e, cipher);
            // A failed ASSERT in append_entry returns only from that function, so it is turned
            // into false here. An earlier fatal failure in the same test counts as well.
            if (::testing::Test::HasFatalFailure()) return false;
        }
        return true;
    });
}

bool write_raw_archive(const std::wstring& path, const std::wstring& stub, const std::vector<raw_record>& records,
                       const wchar_t* password, uint32_t flags) {
    return write_with(path, stub, password, flags, [&](HX_se_file_manager& archive, HX_se_cipher& cipher) {
        for (const auto& raw : records) {
            HX_se_data r(raw.name.c_str(), raw.offset);
            r.set_dir(raw.dir);
            r.set_ea(raw.ea);
            r.set_last(raw.last);
            r.set_attributes(raw.attributes);
            if (!raw.data.empty())
                r.set_bytes(reinterpret_cast<const uint8_t*>(raw.data.data()), static_cast<uint32_t>(raw.data.size()));
            if (!archive.append_record(r, &cipher)) return false;
        }
        return true;
    });
}

std::vector<record_view> read_records(const std::wstring& path, const wchar_t* password, bool* reached_end) {
    std::vector<record_view> out;
    // Set first, so that each early return reports an unfinished reading. The caller can then tell
    // an archive without records from one that could not be opened.
    if (reached_end) *reached_end = false;
    HX_se_file_manager archive(path.c_str());
    auto info = archive.get_info();
    if (!info) return out;
    auto cipher = info->create_cipher(password, HX_se_cipher::mode_decrypt);
    if (!cipher) return out;
    auto session = archive.open_data_session(cipher.get());
    if (!session) return out;
    while (auto r = session->get_next_data()) {
        record_view v{r->get_name().get_string(), r->get_dir(), r->get_ea(), r->get_last(),
                      r->get_offset(), r->get_attributes(), r->get_length(), {}};
        // A record without bytes, such as a folder's, leaves data empty.
        if (r->get_bytes()) v.data.assign(reinterpret_cast<const char*>(r->get_bytes()), r->get_length());
        out.push_back(std::move(v));
    }
    if (reached_end) *reached_end = session->at_end();
    return out;
}

run_result run_program(const std::wstring& program, const std::wstring& arguments, const std::string& input,
                       DWORD timeout_ms) {
    return testing_support::run_program(testing_support::quoted(program) + L" " + arguments, &input, timeout_ms);
}

namespace {

void walk(const std::wstring& root, const std::wstring& rel, std::vector<std::pair<std::wstring, tree_item>>& out) {
    WIN32_FIND_DATAW fd;
    vd::unique_find find(FindFirstFileW((root + rel + L"\\*").c_str(), &fd));
    // A folder that does not exist gives no items, so an empty snapshot also means that nothing
    // was created.
    if (!find) return;
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring child = rel + L"\\" + name;
        const bool dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // The archive bit and others that the system sets by itself are dropped, so that they
        // cannot make two trees differ.
        const uint32_t kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
        out.push_back({child, {dir, dir ? std::string() : testing_support::read_file(root + child),
                               fd.dwFileAttributes & kept}});
        if (dir) walk(root, child, out);
    } while (FindNextFileW(find.get(), &fd));
}

}  // namespace

std::vector<std::pair<std::wstring, tree_item>> snapshot(const std::wstring& root) {
    std::vector<std::pair<std::wstring, tree_item>> out;
    walk(root, L"", out);
    // Enumeration order depends on the file system; sorting by name makes two lists comparable.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// The same n and seed give the same bytes. The + 1 lets seed 0 start from 1, as the shift steps
// never leave zero. Blocks of 4096 bytes alternate: the first holds letters from a to g, the next
// noise.
std::string pattern_bytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Half compressible text, half noise, so that records of both kinds occur.
        s[i] = (i / 4096) % 2 ? static_cast<char>(x) : static_cast<char>('a' + (x % 7));
    }
    return s;
}

std::wstring installed_stub() { return testing_support::install_dir() + L"\\QorlexSelfExtractorStub.exe"; }

}  // namespace se_test
