// One phase per run, so each phase's peak memory is its own:
//   gen text|random MIB FILE        writes a source file (not timed)
//   create SOURCE FOLDER KEY        HX_attachment_factory, as the automation object drives it
//   floor-create SOURCE             read the file, one single-call zlib compression of it
//   extract ATTACHMENT FOLDER       HX_attachment_reader
//   floor-extract ATTACHMENT KEY OUTPUT
//                                   the reader's steps as a plain loop: read the document's text, decode
//                                   the body's Base64, decrypt it, uncompress it into the output
// Timed phases print "seconds: S" and "peak_bytes: N" (the peak working set).
#include "crypto_lib.h"
#include "hx_attachment_factory.h"
#include "hx_attachment_format.h"
#include "hx_attachment_reader.h"
#include "hx_base64_stream.h"
#include "hx_encryption.h"
#include "vd_guid.h"
#include "vd_handle.h"

#include <psapi.h>
#include <zlib.h>

#include <cstdio>
#include <cwchar>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace af = hx_attachment_format;

namespace {

// Counting starts in the constructor, so each timed phase declares its clock_run first. seconds()
// only reads the counter again and can be called more than once.
struct clock_run {
    LARGE_INTEGER frequency{}, start{};
    clock_run() {
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
    }
    double seconds() const {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
    }
};

// The time is taken before the memory query and the printing, so neither is counted. The caller's
// buffers are still alive here, so freeing them is not timed either. The result 0 serves as the
// exit code of the phase.
int report(const clock_run& clock) {
    const double s = clock.seconds();
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    printf("seconds: %.6f\npeak_bytes: %llu\n", s, static_cast<unsigned long long>(memory.PeakWorkingSetSize));
    return 0;
}

// Returns 1 so that a phase can end with "return fail(...)". The number is the thread's last Win32
// error: it explains a failed file call, but zlib does not set it.
int fail(const char* what) {
    fprintf(stderr, "attachment_bench: %s (error %lu)\n", what, GetLastError());
    return 1;
}

// An empty file succeeds with an empty vector, as the loop then never runs. On failure `out` may
// already be resized and partly filled.
bool read_whole(const wchar_t* path, std::vector<unsigned char>& out) {
    vd::unique_file f(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    LARGE_INTEGER size{};
    if (!f || !GetFileSizeEx(f.get(), &size)) return false;
    out.resize(static_cast<size_t>(size.QuadPart));
    size_t at = 0;
    while (at < out.size()) {
        // ReadFile takes a 32-bit count, so a call asks for 1 GiB at most: a file of 2.5 GiB takes
        // reads of 1, 1 and 0.5 GiB if each is filled. A read of 0 bytes means the file ended
        // before its reported size, and failing there prevents an endless loop.
        DWORD part = static_cast<DWORD>(std::min<size_t>(out.size() - at, 1u << 30)), got = 0;
        if (!ReadFile(f.get(), out.data() + at, part, &got, nullptr) || got == 0) return false;
        at += got;
    }
    return true;
}

// Replaces an existing file. With n == 0 it still creates the file, leaves it empty and succeeds.
bool write_whole(const wchar_t* path, const unsigned char* data, size_t n) {
    vd::unique_file f(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!f) return false;
    for (size_t at = 0; at < n;) {
        DWORD part = static_cast<DWORD>(std::min<size_t>(n - at, 1u << 30)), written = 0;
        if (!WriteFile(f.get(), data + at, part, &written, nullptr)) return false;
        at += written;
    }
    return true;
}

int gen(const wchar_t* kind, unsigned mib, const wchar_t* path) {
    std::vector<unsigned char> data(static_cast<size_t>(mib) << 20);
    // Seeded with the size, so repeated runs of the same program with the same kind and size
    // produce the same bytes and timings stay comparable.
    std::mt19937_64 rng(mib);
    if (wcscmp(kind, L"random") == 0) {
        // The size is a whole number of MiB and so a multiple of 8: no tail is left unfilled.
        for (size_t i = 0; i + 8 <= data.size(); i += 8) {
            const auto v = rng();
            memcpy(data.data() + i, &v, 8);
        }
    } else {
        // Log-like lines: words from a small vocabulary and numbers, compressing about 4:1.
        static const char* words[] = {"INFO", "WARN", "request", "served", "user", "file", "encrypted", "key",
                                      "attachment", "in", "ms", "from", "host", "session", "opened", "closed"};
        size_t at = 0;
        char line[160];
        while (at < data.size()) {
            // The longest possible line has 82 characters, so `line` is never truncated and n is
            // the true length.
            int n = snprintf(line, sizeof line, "2026-12-%02u %02u:%02u:%02u %s %s %s %llu %s %s\r\n",
                             unsigned(rng() % 28 + 1), unsigned(rng() % 24), unsigned(rng() % 60), unsigned(rng() % 60),
                             words[rng() % 16], words[rng() % 16], words[rng() % 16],
                             static_cast<unsigned long long>(rng() % 100000), words[rng() % 16], words[rng() % 16]);
            // Cuts the last line short so that the file has exactly the requested size.
            const size_t take = std::min<size_t>(static_cast<size_t>(n), data.size() - at);
            memcpy(data.data() + at, line, take);
            at += take;
        }
    }
    return write_whole(path, data.data(), data.size()) ? 0 : fail("cannot write the source");
}

int create(const wchar_t* source, const wchar_t* folder, const wchar_t* key_text) {
    clock_run clock;
    HX_attachment_factory factory;
    std::vector<HX_key_id> keys(1);
    keys[0].set_guid(VD_guid(key_text));
    VD_path target(folder);
    target.append_component((VD_path(source).get_base_name() + L".vda").get_string());
    // The keys and the source must be set before serialize, and the first step that fails skips
    // the rest.
    if (!factory.add_protection_keys(keys) || !factory.set_file(VD_path(source)) || !factory.serialize(target))
        return fail("creation failed");
    return report(clock);
}

// The compressed bytes are dropped: encryption, Base64 and writing are not part of this floor.
int floor_create(const wchar_t* source) {
    clock_run clock;
    std::vector<unsigned char> data;
    if (!read_whole(source, data)) return fail("cannot read the source");
    // `d` goes into compress as the room available and comes back as the compressed length.
    uLongf d = static_cast<uLongf>(af::zlib_room(static_cast<std::uint32_t>(data.size())));
    // A plain new[] leaves the bytes uninitialised, whereas a vector would spend time zeroing them
    // and touch every page, raising the measured peak.
    std::unique_ptr<unsigned char[]> out(new unsigned char[d]);
    if (compress(out.get(), &d, data.data(), static_cast<uLong>(data.size())) != Z_OK) return fail("compress failed");
    return report(clock);
}

int extract(const wchar_t* attachment, const wchar_t* folder) {
    clock_run clock;
    HX_attachment_reader reader;
    reader.set_file(VD_path(attachment));
    if (!reader.deserialize(folder)) return fail("extraction failed");
    return report(clock);
}

// The text between `open` and the next "<" after `from`.
const wchar_t* element_text(const wchar_t* from, const wchar_t* open, size_t& length) {
    // For "<Secret>QUJD</Secret>" the result points at the Q and length is 4. The text is not
    // terminated there, so callers must use length. Null means that the opening tag or a following
    // "<" is missing.
    const wchar_t* at = wcsstr(from, open);
    if (!at) return nullptr;
    at += wcslen(open);
    const wchar_t* end = wcschr(at, L'<');
    length = end ? static_cast<size_t>(end - at) : 0;
    return end ? at : nullptr;
}

int floor_extract(const wchar_t* attachment, const wchar_t* key_text, const wchar_t* output) {
    clock_run clock;
    std::vector<unsigned char> file;
    if (!read_whole(attachment, file) || file.size() < 2) return fail("cannot read the attachment");
    // Two zero bytes make one wchar_t terminator, which the wcsstr and wcschr searches rely on.
    // They go in before `text` is taken, because push_back may move the buffer.
    file.push_back(0);
    file.push_back(0);
    const auto* text = reinterpret_cast<const wchar_t*>(file.data() + 2);
    size_t n = 0;
    // The first <Secret> in the document is taken as the wrapped key. The body's own is found
    // later by searching from "<Body " onwards.
    const wchar_t* wrapped = element_text(text, L"<Secret>", n);
    if (!wrapped) return fail("no key secret");
    HX_base64_decoder key_decoder;
    key_decoder.feed(wrapped, n);
    HX_byte_buffer key = key_decoder.finish();
    HX_key_id id;
    id.set_guid(VD_guid(key_text));
    // Only the first 32 of the 63 bytes are decrypted, in place; they are the key used for the
    // body below.
    if (key.size() != 63 || !HX_encryption::decrypt_buffer(id, key.data(), 32)) return fail("cannot unwrap");
    const wchar_t* body = wcsstr(text, L"<Body ");
    const wchar_t* size_at = body ? wcsstr(body, L"size=\"") : nullptr;
    const wchar_t* secret = body ? element_text(body, L"<Secret>", n) : nullptr;
    if (!size_at || !secret) return fail("no body");
    // Skips the six characters of size=" to reach the digits.
    const std::uint32_t size = af::parse_size(size_at + 6);
    // Four Base64 characters carry three bytes, so 4000 characters give 3000. `n` now holds the
    // length of the body's secret, no longer the key's.
    HX_base64_decoder decoder(n / 4 * 3);
    decoder.feed(secret, n);
    HX_byte_buffer sealed = decoder.finish();
    // Decrypts in place, whole 32-byte blocks only. For 95 bytes that is 95 / 32 * 32 = 64, the
    // same 64 that uncompress gets below as 95 - 31.
    if (!Crypto_lib::lib_decrypt_buffer(key.data(), af::k_body_iv, sealed.data(),
                                        static_cast<std::uint32_t>(sealed.size() / 32 * 32)))
        return fail("cannot decrypt");
    std::unique_ptr<unsigned char[]> out(new unsigned char[size ? size : 1]);
    uLongf got = size;
    // uncompress stops at the end of the zlib stream, so padding after it does no harm. Data
    // longer than the declared size fails for lack of room, and shorter data is caught by got !=
    // size.
    if (uncompress(out.get(), &got, sealed.data(), static_cast<uLong>(sealed.size() - 31)) != Z_OK || got != size)
        return fail("cannot uncompress");
    if (!write_whole(output, out.get(), size)) return fail("cannot write the output");
    return report(clock);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Without arguments the mode is empty, matches no phase and ends at the usage text.
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    // Declared before the dispatch, so it outlives everything a phase creates.
    vd::com_init com;
    // The argument count must match exactly, or the call falls through to the usage text. _wtoi
    // turns a non-number into 0, which generates an empty file.
    if (mode == L"gen" && argc == 5) return gen(argv[2], static_cast<unsigned>(_wtoi(argv[3])), argv[4]);
    if (mode == L"create" && argc == 5) return create(argv[2], argv[3], argv[4]);
    if (mode == L"floor-create" && argc == 3) return floor_create(argv[2]);
    if (mode == L"extract" && argc == 4) return extract(argv[2], argv[3]);
    if (mode == L"floor-extract" && argc == 5) return floor_extract(argv[2], argv[3], argv[4]);
    fwprintf(stderr, L"usage: attachment_bench gen|create|floor-create|extract|floor-extract ...\n");
    // 2 marks a wrong command line, as opposed to 1 for a phase that failed.
    return 2;
}
