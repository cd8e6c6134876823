/*
 * Searches the readable memory of its own process for secrets in several encodings. Adding a
 * secret places its bytes and their Base64, hex and UTF-16 forms in one arena and indexes them by
 * their first two bytes; scan then walks the address space and compares. The arena holds needles
 * first, then a scratch area that serves for building forms and later as the read buffer. Scan
 * skips the arena, so the needles do not find themselves. Scanning writes the scratch area and the
 * counters although it is const, so calls on one object must not overlap.
 */
#include "memory_scan.h"

#include "vd_secret.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace memory_scan {

namespace {

constexpr size_t k_needle_room = 1u << 20;
constexpr size_t k_read_size = 4u << 20;
// It also bounds a stored form. The longest form of a secret is its hex in UTF-16, four bytes for
// one, so a secret may have at most 1024 bytes.
constexpr size_t k_max_needle = 4096;  // the overlap between two reads of a region
constexpr size_t k_arena_size = k_needle_room + k_read_size + k_max_needle;

bool readable(const MEMORY_BASIC_INFORMATION& info) {
    if (info.State != MEM_COMMIT) return false;
    if (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) return false;
    // The low byte holds the basic protection; modifiers such as PAGE_NOCACHE lie above it and
    // would spoil the comparison. Plain PAGE_EXECUTE is left out because it grants no reading.
    const DWORD kind = info.Protect & 0xFF;
    return kind == PAGE_READONLY || kind == PAGE_READWRITE || kind == PAGE_WRITECOPY || kind == PAGE_EXECUTE_READ ||
           kind == PAGE_EXECUTE_READWRITE || kind == PAGE_EXECUTE_WRITECOPY;
}

std::string region_kind(const MEMORY_BASIC_INFORMATION& info) {
    char text[MAX_PATH + 64];
    if (info.Type == MEM_IMAGE) {
        char file[MAX_PATH] = {};
        // For an image the allocation base is the module handle. If the lookup fails, file stays
        // empty and the text is just "image ".
        GetModuleFileNameA(static_cast<HMODULE>(info.AllocationBase), file, MAX_PATH);
        snprintf(text, sizeof text, "image %s", file);
    } else {
        snprintf(text, sizeof text, "%s region at %p", info.Type == MEM_MAPPED ? "mapped" : "private",
                 info.AllocationBase);
    }
    return text;
}

}  // namespace

secret_forms::secret_forms() : by_start_(65536) {
    arena_ = static_cast<unsigned char*>(VirtualAlloc(nullptr, k_arena_size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!arena_) throw std::bad_alloc();
}

secret_forms::~secret_forms() {
    const vd::zero_scope zero_arena(arena_, k_arena_size);
}

// Reserves the next bytes of the needle room and copies into them, or leaves them for the caller
// to fill when bytes is null. Nothing is given back, so earlier offsets and pointers stay valid.
unsigned char* secret_forms::put(const unsigned char* bytes, size_t size) {
    if (size > k_max_needle || used_ + size > k_needle_room) throw std::bad_alloc();
    unsigned char* at = arena_ + used_;
    if (bytes) std::memcpy(at, bytes, size);
    used_ += size;
    return at;
}

void secret_forms::add_text_forms(const std::string& label, const char* form, const unsigned char* text, size_t size) {
    const size_t narrow_at = static_cast<size_t>(put(text, size) - arena_);
    needles_.push_back({label + ", " + form, narrow_at, size});
    unsigned char* wide = put(nullptr, size * 2);
    for (size_t i = 0; i < size; ++i) {
        wide[2 * i] = text[i];
        wide[2 * i + 1] = 0;
    }
    needles_.push_back({label + ", " + form + ", UTF-16", static_cast<size_t>(wide - arena_), size * 2});
}

const unsigned char* secret_forms::add(const masked_secret& secret) {
    const size_t n = secret.masked.size();
    // The bytes themselves, unmasked straight into the arena, and two zero bytes.
    unsigned char* raw = put(nullptr, n + 2);
    for (size_t i = 0; i < n; ++i) raw[i] = static_cast<unsigned char>(secret.masked[i] ^ k_mask);
    add_clear(secret.label, raw, n);
    return raw;
}

void secret_forms::add_utf8(const std::string& label, const wchar_t* text) {
    unsigned char* scratch = arena_ + k_needle_room;
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, reinterpret_cast<char*>(scratch), 1024, nullptr, nullptr);
    // The count includes the terminator: 0 means failure and 1 an empty text, and neither leaves
    // something to search for.
    if (n <= 1) throw std::invalid_argument("no UTF-8 form");
    // put copies the text out of the scratch area first, because add_clear builds its forms there
    // and would overwrite its own input.
    add_clear(label, put(scratch, static_cast<size_t>(n - 1)), static_cast<size_t>(n - 1));
}

void secret_forms::add_clear(const std::string& label, const unsigned char* raw, size_t n) {
    if (n < 8) throw std::invalid_argument("a secret this short matches by chance");
    // The plain bytes come first, then three text forms in two widths, seven needles in all. A
    // secret of 8 bytes gives 12 characters of Base64, the last being "=", and 16 of hex.
    needles_.push_back({label + ", bytes", static_cast<size_t>(raw - arena_), n});

    // Base64 and hex are built in the arena's scratch, past the needles, and copied in as forms.
    unsigned char* scratch = arena_ + k_needle_room;
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t w = 0;
    for (size_t i = 0; i < n; i += 3) {
        const unsigned v = unsigned(raw[i]) << 16 | (i + 1 < n ? unsigned(raw[i + 1]) << 8 : 0u) |
                           (i + 2 < n ? unsigned(raw[i + 2]) : 0u);
        scratch[w++] = static_cast<unsigned char>(b64[(v >> 18) & 63]);
        scratch[w++] = static_cast<unsigned char>(b64[(v >> 12) & 63]);
        scratch[w++] = static_cast<unsigned char>(i + 1 < n ? b64[(v >> 6) & 63] : '=');
        scratch[w++] = static_cast<unsigned char>(i + 2 < n ? b64[v & 63] : '=');
    }
    add_text_forms(label, "Base64", scratch, w);
    for (const char* digits : {"0123456789abcdef", "0123456789ABCDEF"}) {
        for (size_t i = 0; i < n; ++i) {
            scratch[2 * i] = static_cast<unsigned char>(digits[raw[i] >> 4]);
            scratch[2 * i + 1] = static_cast<unsigned char>(digits[raw[i] & 15]);
        }
        add_text_forms(label, digits[10] == 'a' ? "hex lower" : "hex upper", scratch, 2 * n);
    }
    // The index is rebuilt from all needles after each secret. The first byte is the low half: a
    // needle starting with 41 42 (hex) is filed under 0x4241.
    by_start_.assign(65536, {});
    for (uint32_t i = 0; i < needles_.size(); ++i) {
        const unsigned char* p = arena_ + needles_[i].offset;
        by_start_[p[0] | p[1] << 8].push_back(i);
    }
}

std::string secret_forms::list() const {
    std::string out;
    for (const needle& n : needles_) out += "  " + n.name + " (" + std::to_string(n.size) + " bytes)\n";
    return out;
}

const unsigned char* secret_forms::first_form(size_t& size) const {
    size = needles_.empty() ? 0 : needles_.front().size;
    return needles_.empty() ? nullptr : arena_ + needles_.front().offset;
}

void secret_forms::scan_region(const unsigned char* base, size_t size, const MEMORY_BASIC_INFORMATION& info,
                               std::vector<hit>& hits) const {
    unsigned char* buffer = arena_ + k_needle_room;
    // Reads overlap by k_max_needle, but matches may start only in the first k_read_size bytes. In
    // a region of 4 MiB and 100 bytes, a needle 10 bytes before the 4 MiB mark is found whole by
    // the first read, and one 10 bytes after it by the second alone, so no hit is reported twice.
    for (size_t at = 0; at < size; at += k_read_size) {
        const size_t want = size - at < k_read_size + k_max_needle ? size - at : k_read_size + k_max_needle;
        SIZE_T got = 0;
        // ReadProcessMemory reports failure where a direct read would fault, for instance when
        // another thread frees the region after the query. That block is skipped and not counted.
        if (!ReadProcessMemory(GetCurrentProcess(), base + at, buffer, want, &got) || got < 2) continue;
        bytes_ += got < k_read_size ? got : k_read_size;
        const size_t starts = got < k_read_size ? got : k_read_size;
        for (size_t i = 0; i + 1 < got && i < starts; ++i) {
            const auto& candidates = by_start_[buffer[i] | buffer[i + 1] << 8];
            for (uint32_t k : candidates) {
                const needle& n = needles_[k];
                if (i + n.size > got || std::memcmp(buffer + i, arena_ + n.offset, n.size) != 0) continue;
                hits.push_back({n.name, base + at + i, n.size, region_kind(info)});
            }
        }
    }
}

std::vector<hit> secret_forms::scan() const {
    std::vector<hit> hits;
    hits.reserve(64);
    regions_ = bytes_ = 0;
    const unsigned char* arena_end = arena_ + k_arena_size;
    const unsigned char* at = nullptr;
    MEMORY_BASIC_INFORMATION info{};
    while (VirtualQuery(at, &info, sizeof info) == sizeof info) {
        const auto* base = static_cast<const unsigned char*>(info.BaseAddress);
        const size_t size = info.RegionSize;
        if (readable(info) && !(base < arena_end && base + size > arena_)) {
            ++regions_;
            scan_region(base, size, info, hits);
        }
        if (base + size <= at) break;  // the top of the address space
        at = base + size;
    }
    return hits;
}

}  // namespace memory_scan
