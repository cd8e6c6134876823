/*
 * Packs one archive record into a flat buffer and restores it. The total size comes first, then
 * the name, the flags and numbers, and for a record with data the compressed length and the zlib
 * stream. Writing compresses the data directly into its final place and then fills in the fields
 * before it. Reading parses and decompresses into locals first, so a refused buffer leaves the
 * object as it was.
 */
#include "hx_se_data.h"

#include "hx_se_bytes.h"
#include "vd_trace.h"

#include <zlib.h>

#include <cstring>
#include <new>
#include <string>

namespace {

// Bytes of a record before its name, and behind it without and with data.
constexpr uint64_t k_head = 4;
// Six fields of 4 bytes each; the compressed length c adds the 4 that make 28.
constexpr uint64_t k_fields = 24;        // dir, ea, offset, attributes, last, length
constexpr uint64_t k_fields_data = 28;   // ... and c

// Room for the compressed stream, as the writer has always computed it.
uLongf compress_room(uint32_t length) { return static_cast<uLongf>(length * 1.1 + 13); }

const wchar_t* yes_no(bool v) { return v ? L"yes" : L"no"; }

}  // namespace

HX_se_data::HX_se_data(const VD_string& name, uint32_t offset) : name_(name), offset_(offset) {}

HX_se_data::~HX_se_data() = default;

void HX_se_data::set_bytes(const uint8_t* bytes, uint32_t length) {
    // The old data is released before the copy, so bytes must not point into this record's own
    // data.
    data_.reset();
    data_size_ = 0;
    if (!bytes) {
        length_ = 0;
        return;
    }
    // A non-null pointer with length 0 still gets a buffer, yet the record counts as having no
    // data and is written in the short form.
    data_.reset(new uint8_t[length ? length : 1]);
    if (length) std::memcpy(data_.get(), bytes, length);
    data_size_ = length;
    length_ = length;
}

bool HX_se_data::serialize(std::unique_ptr<uint8_t[]>& buffer, uint32_t& size) {
    const size_t units = name_.length();
    const uint64_t name_bytes = 2 * uint64_t(units) + 2;
    const bool with_data = has_data();
    // set_length can raise length_ above what set_bytes copied; compress would then read behind
    // data_.
    if (with_data && length_ > data_size_) return false;

    const uLongf room = with_data ? compress_room(length_) : 0;
    // Upper bound for the allocation: a name of 5 units and 100 data bytes give 4 + 12 + 28 + 123
    // = 167.
    const uint64_t most = k_head + name_bytes + (with_data ? k_fields_data + room : k_fields);
    if (most > UINT32_MAX) return false;
    std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(most)]);

    uLongf c = 0;
    uint8_t* stream = out.get() + k_head + name_bytes + k_fields_data;
    if (with_data) {
        c = room;
        // The stored lengths must describe the stored stream, so a failed compression fails the record.
        if (compress(stream, &c, data_.get(), length_) != Z_OK || c == 0) return false;
    }
    // Uses the size compress reported, so the record may be shorter than the allocation; the
    // caller must go by size.
    const uint32_t total = static_cast<uint32_t>(k_head + name_bytes + (c ? k_fields_data + c : k_fields));

    hx_se::byte_writer w(out.get());
    w.u32(total);
    const wchar_t* text = name_.get_string();
    for (size_t i = 0; i < units; ++i) {
        const uint16_t u = static_cast<uint16_t>(text[i]);
        const uint8_t le[2] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)};
        w.bytes(le, 2);
    }
    const uint8_t zero[2] = {0, 0};
    w.bytes(zero, 2);
    w.flag(dir_);
    w.flag(ea_);
    w.u32(offset_);
    w.u32(attributes_);
    w.flag(last_);
    // A stored length of 0 tells deserialize that neither c nor a stream follows.
    w.u32(c ? length_ : 0);
    if (c) w.u32(static_cast<uint32_t>(c));  // the stream is already in place behind it

    compressed_length_ = static_cast<uint32_t>(c);
    buffer = std::move(out);
    size = total;
    return true;
}

bool HX_se_data::deserialize(const uint8_t* buffer, uint32_t size) {
    if (!buffer) return false;
    hx_se::byte_reader r(buffer, size);
    uint32_t total = 0, dir = 0, ea = 0, offset = 0, attributes = 0, last = 0, length = 0, c = 0;
    const uint8_t* name = nullptr;
    size_t units = 0;
    // The total counts its own 4 bytes and must match the given size exactly.
    if (!r.u32(total) || total != size) return false;
    if (!r.utf16z(name, units)) return false;
    if (!r.u32(dir) || !r.u32(ea) || !r.u32(offset) || !r.u32(attributes) || !r.u32(last) || !r.u32(length))
        return false;

    std::unique_ptr<uint8_t[]> data;
    if (length >= 1) {
        const uint8_t* stream = nullptr;
        // The length is bounded before the allocation below, so no record can ask for more than
        // max_length bytes.
        if (length > max_length || !r.u32(c) || c == 0 || !r.take(c, stream)) return false;
        data.reset(new (std::nothrow) uint8_t[length]);
        if (!data) return false;
        uLongf produced = length;
        // A stream that unpacks to fewer bytes than length is refused here; one that holds more
        // does not fit and makes uncompress fail.
        if (uncompress(data.get(), &produced, stream, c) != Z_OK || produced != length) return false;
    }
    // A record is exactly its fields: anything behind them means the lengths do not describe it.
    if (r.remaining() != 0) return false;

    std::wstring text(units, L'\0');
    for (size_t i = 0; i < units; ++i) text[i] = static_cast<wchar_t>(name[2 * i] | (name[2 * i + 1] << 8));
    name_ = VD_string(text.c_str(), units);
    // set_dir also sets last_ for a folder, so last_ is assigned after it and the stored flag
    // decides.
    set_dir(dir != 0);
    ea_ = ea != 0;
    offset_ = offset;
    attributes_ = attributes;
    last_ = last != 0;
    length_ = length;
    compressed_length_ = c;
    data_ = std::move(data);
    data_size_ = data_ ? length : 0;
    return true;
}

VD_string HX_se_data::to_string() const {
    return VD_stringf(L"HX_se_data{name='%s',dir='%s',ea='%s',offset='%d',last='%s',length='%d',bytes=...}",
                      name_.get_string() ? name_.get_string() : L"", yes_no(dir_), yes_no(ea_), offset_,
                      yes_no(last_), length_);
}
