#include "hx_base64_stream.h"

#include <cstring>
#include <utility>

namespace {

constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char k_pad = 64;
constexpr unsigned char k_foreign = 255;

// Two output characters for every 12-bit value, packed as they lie in memory (little-endian UTF-16).
struct pair_table {
    std::uint32_t value[4096];
    pair_table() {
        for (unsigned i = 0; i < 4096; ++i)
            value[i] = static_cast<std::uint32_t>(static_cast<unsigned char>(k_alphabet[i >> 6])) |
                       (static_cast<std::uint32_t>(static_cast<unsigned char>(k_alphabet[i & 63])) << 16);
    }
};
const pair_table k_pairs;

// 0..63 for the alphabet, 64 for "=", 255 for every other character below 256.
struct value_table {
    unsigned char value[256];
    value_table() {
        std::memset(value, k_foreign, sizeof value);
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(k_alphabet[i])] = static_cast<unsigned char>(i);
        value[static_cast<unsigned char>('=')] = k_pad;
    }
};
const value_table k_values;

inline unsigned char value_of(wchar_t c) { return c < 256 ? k_values.value[c] : k_foreign; }

inline void put_pair(wchar_t* out, std::uint32_t pair) { std::memcpy(out, &pair, sizeof pair); }

}  // namespace

namespace hx_base64 {

void encode(const unsigned char* in, size_t n, wchar_t* out) {
    size_t i = 0;
    for (; i + 3 <= n; i += 3, out += 4) {
        const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        put_pair(out, k_pairs.value[v >> 12]);
        put_pair(out + 2, k_pairs.value[v & 0xFFF]);
    }
    const size_t rest = n - i;
    if (rest) {
        const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (rest == 2 ? std::uint32_t(in[i + 1]) << 8 : 0u);
        out[0] = static_cast<wchar_t>(k_alphabet[(v >> 18) & 63]);
        out[1] = static_cast<wchar_t>(k_alphabet[(v >> 12) & 63]);
        out[2] = rest == 2 ? static_cast<wchar_t>(k_alphabet[(v >> 6) & 63]) : L'=';
        out[3] = L'=';
    }
}

}  // namespace hx_base64

HX_base64_decoder::HX_base64_decoder(std::uint64_t expected) {
    if (expected) out_.reserve(static_cast<size_t>(expected));
}

void HX_base64_decoder::flush_group() {
    int k = 0;
    std::uint32_t acc = 0;
    while (k < 4 && group_[k] != k_pad) acc = (acc << 6) | group_[k++];
    group_size_ = 0;
    if (k < 2) return;
    acc <<= 6 * (4 - k);
    for (int b = 0; b < k - 1; ++b) out_.push_back(static_cast<unsigned char>(acc >> (16 - 8 * b)));
}

void HX_base64_decoder::slow_feed(const wchar_t* text, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const unsigned char v = value_of(text[i]);
        if (v == k_foreign) continue;
        ++kept_;
        last_[1] = last_[0];
        last_[0] = v;
        group_[group_size_++] = v;
        if (group_size_ == 4) flush_group();
    }
}

void HX_base64_decoder::feed(const wchar_t* text, size_t count) {
    if (!text || !count) return;
    // Room for everything this slice can yield, so the loop below writes without checks.
    const size_t most = (count / 4 + 1) * 3;
    if (out_.capacity() - out_.size() < most) {
        size_t want = out_.capacity() * 2;
        if (want < out_.size() + most) want = out_.size() + most;
        out_.reserve(want);
    }
    size_t i = 0;
    while (i < count) {
        if (group_size_ != 0) {  // finish a group begun earlier, one character at a time
            slow_feed(text + i, 1);
            ++i;
            continue;
        }
        // Whole groups of four alphabet characters: the common case of a sound body. The buffer takes
        // the most they can yield (within the room reserved above) and gives back what they did not.
        const size_t before = out_.size();
        out_.resize_uninitialised(before + (count - i) / 4 * 3);
        unsigned char* o = out_.data() + before;
        unsigned char* const start = o;
        while (i + 4 <= count) {
            const wchar_t c0 = text[i], c1 = text[i + 1], c2 = text[i + 2], c3 = text[i + 3];
            if ((c0 | c1 | c2 | c3) >= 256) break;
            const unsigned v0 = k_values.value[c0], v1 = k_values.value[c1], v2 = k_values.value[c2],
                           v3 = k_values.value[c3];
            if ((v0 | v1 | v2 | v3) >= 64) break;
            const std::uint32_t acc = (v0 << 18) | (v1 << 12) | (v2 << 6) | v3;
            o[0] = static_cast<unsigned char>(acc >> 16);
            o[1] = static_cast<unsigned char>(acc >> 8);
            o[2] = static_cast<unsigned char>(acc);
            o += 3;
            i += 4;
            last_[1] = static_cast<unsigned char>(v2);
            last_[0] = static_cast<unsigned char>(v3);
        }
        const size_t produced = static_cast<size_t>(o - start);
        out_.drop_unwritten_tail(before + produced);
        kept_ += produced / 3 * 4;
        if (i >= count) break;
        // Something else at hand (white space, "=", a foreign character): one character the slow way.
        slow_feed(text + i, 1);
        ++i;
    }
}

HX_byte_buffer HX_base64_decoder::finish() {
    std::uint64_t length = 0;
    if (kept_ >= 4) {
        length = (kept_ / 4) * 3;
        if (last_[0] == k_pad) {
            --length;
            if (last_[1] == k_pad) --length;
        }
    }
    // Groups cut short by "=" produce fewer bytes than the length counts (the rest stays zero); a "=" in
    // the trailing partial group can make the length shorter than what was produced.
    out_.resize(static_cast<size_t>(length));
    group_size_ = 0;
    kept_ = 0;
    return std::move(out_);
}
