/*
 * Builds an archive by adding blocks at the end of one file and reads it back from that end.
 * Writing goes stub, records, info block, trailer; the trailer holds the info block's size and the
 * magic, so get_info can find the block from the file's last bytes. A data session takes the
 * records' bounds from that info, checks them against the real file size and then walks the
 * records in order, decrypting as it goes. Writers share one handle, opened on first use or
 * adopted, while a session opens its own.
 */
#include "hx_se_file_manager.h"

#include "hx_se_bytes.h"
#include "hx_se_file_io.h"
#include "hx_se_format.h"
#include "hx_se_tags.h"
#include "vd_trace.h"

#include <cstring>
#include <new>

namespace {

// Offsets of the format are 32-bit: an archive must end before 4 GiB.
constexpr uint64_t k_archive_limit = 0xFFFFFFFFull;

}  // namespace

HX_se_file_manager::HX_se_file_manager(const VD_string& path, const uint8_t* tags, uint32_t tag_size)
    : path_(path) {
    if (tags && tag_size) tags_.assign(tags, tags + tag_size);
}

HX_se_file_manager::~HX_se_file_manager() = default;

bool HX_se_file_manager::open() {
    VD_trace::enter(L"HX_se_file_manager::open");
    if (handle_) return true;
    if (path_.is_null()) return false;
    // OPEN_ALWAYS creates a missing file but keeps the content of an existing one; emptying it is
    // left to clear. Other processes may read meanwhile, not write. An adopted handle never gets
    // here, because of the early return above.
    handle_.reset(CreateFileW(path_.get_string(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return handle_.valid();
}

void HX_se_file_manager::adopt(const VD_string& path, vd::unique_file file) {
    path_ = path;
    handle_ = std::move(file);
}

uint32_t HX_se_file_manager::get_size() {
    VD_trace::enter(L"HX_se_file_manager::get_size");
    uint64_t size = 0;
    // The handle already held has to be used: a second open that shares reading only would be
    // refused by Windows while this one has write access.
    if (handle_) {
        if (!hx_se::file_size(handle_.get(), size)) return 0;
    } else {
        vd::unique_file file = hx_se::open_for_reading(path_.get_string());
        if (!file || !hx_se::file_size(file.get(), size)) return 0;
    }
    return static_cast<uint32_t>(size);
}

bool HX_se_file_manager::clear() {
    static constexpr wchar_t name[] = L"HX_se_file_manager::clear";
    VD_trace::enter(name);
    if (!open()) return false;
    if (!hx_se::seek(handle_.get(), 0, FILE_BEGIN) || !SetEndOfFile(handle_.get())) return false;
    if (!tags_.empty()) {
        // The archive file carries the merged tags of everything in it.
        QOR_dlp dlp;
        QOR_dlp_tags tags;
        // Tags longer than the buffer's capacity are cut to it, which keeps the copy in bounds.
        const uint32_t n = tags_.size() < tags.capacity() ? static_cast<uint32_t>(tags_.size()) : tags.capacity();
        std::memcpy(tags.buffer(), tags_.data(), n);
        tags.set_size(n);
        const HRESULT hr = hx_se::set_tags(dlp, path_.get_string(), tags);
        // A failure here is traced and clear still returns true: the file is already empty and
        // ready for writing.
        if (hr != S_OK) {
            VD_trace::message(name, L"Failed to set tags for target file!\n");
            VD_trace::error(name, static_cast<DWORD>(hr));
        }
    }
    return true;
}

bool HX_se_file_manager::write_at_end(const uint8_t* bytes, uint32_t size) {
    uint64_t position = 0;
    if (!open() || !hx_se::seek(handle_.get(), 0, FILE_END, &position)) return false;
    // The sum is made in 64 bits and cannot wrap. At position 4294967290, 5 more bytes reach the
    // limit exactly and are written; 6 are refused before anything reaches the file.
    if (position + size > k_archive_limit) {
        VD_trace::message(L"HX_se_file_manager::write_at_end", L"Archive would pass 4 GiB\n");
        return false;
    }
    return hx_se::write_all(handle_.get(), bytes, size);
}

bool HX_se_file_manager::append(const VD_string& path) {
    static constexpr wchar_t name[] = L"HX_se_file_manager::append";
    VD_trace::enter(name);
    vd::unique_file source = hx_se::open_for_reading(path.get_string());
    uint64_t size = 0;
    if (!source || !hx_se::file_size(source.get(), size) || size > k_archive_limit) {
        VD_trace::message(name, L"Read Failed");
        return false;
    }
    const uint32_t n = static_cast<uint32_t>(size);
    // An empty source still gets a one-byte buffer; the read and the write then run with a size of
    // 0.
    std::unique_ptr<uint8_t[]> content(new uint8_t[n ? n : 1]);
    if (!hx_se::read_exact(source.get(), content.get(), n)) {
        VD_trace::message(name, L"Read Failed");
        return false;
    }
    if (!write_at_end(content.get(), n)) {
        VD_trace::enter(name, 0, L"Write File Function Failed");
        return false;
    }
    return true;
}

// The first four bytes stay unencrypted because get_next_data needs the record's length from them
// before it can decrypt the rest. The size test comes before the subtraction, which would wrap for
// a shorter record.
bool HX_se_file_manager::prepare_record(HX_se_serialize& record, const HX_se_cipher* cipher,
                                        std::unique_ptr<uint8_t[]>& bytes, uint32_t& size) {
    if (!record.serialize(bytes, size)) return false;
    return !cipher || (size >= 4 && cipher->crypt(bytes.get() + 4, size - 4));
}

bool HX_se_file_manager::append_prepared(const uint8_t* bytes, uint32_t size) { return write_at_end(bytes, size); }

bool HX_se_file_manager::append_record(HX_se_serialize& record, const HX_se_cipher* cipher) {
    VD_trace::enter(L"HX_se_file_manager::append_record");
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size = 0;
    return prepare_record(record, cipher, bytes, size) && append_prepared(bytes.get(), size);
}

bool HX_se_file_manager::write_info(HX_se_info& info) {
    VD_trace::enter(L"HX_se_file_manager::write_info");
    // The records reach the disk before the block that declares them. Once here rather than before every
    // record: an archive is not valid before its info block anyway, and a flush per 64 KiB record made
    // the build several times slower.
    if (!open() || !FlushFileBuffers(handle_.get())) return false;
    // No cipher: get_info has none when it reads this block back.
    if (!append_record(info, nullptr)) return false;
    uint8_t trailer[hx_se::trailer_size];
    hx_se::put_be32(trailer, info.serialized_size());
    std::memcpy(trailer + 4, hx_se::magic, hx_se::magic_size);
    // The trailer goes last, so a build that stops earlier lacks the magic get_info looks for at
    // the end.
    return write_at_end(trailer, hx_se::trailer_size);
}

std::unique_ptr<HX_se_info> HX_se_file_manager::get_info() {
    static constexpr wchar_t name[] = L"HX_se_file_manager::get_info";
    VD_trace::enter(name);
    vd::unique_file own;
    HANDLE file = handle_.get();
    if (!handle_) {
        own = hx_se::open_for_reading(path_.get_string());
        if (!own) {
            VD_trace::enter(name, 0, L"Invalid File Handle.");
            return nullptr;
        }
        file = own.get();
    }

    uint64_t size = 0;
    uint8_t tail[hx_se::trailer_size];
    bool call_failed = false;
    if (!hx_se::file_size(file, size) || size < hx_se::trailer_size ||
        !hx_se::seek(file, -static_cast<int64_t>(hx_se::trailer_size), FILE_END)) {
        VD_trace::enter(name, 0, L"Failed to set file pointer");
        return nullptr;
    }
    if (!hx_se::read_exact(file, tail, hx_se::trailer_size, &call_failed)) {
        VD_trace::enter(name, 0, call_failed ? L"Read File Function Failed" : L"Failed to read file");
        return nullptr;
    }
    if (std::memcmp(tail + 4, hx_se::magic, hx_se::magic_size) != 0) {
        VD_trace::enter(name, 0, L"Bad magic number");
        return nullptr;
    }
    // The info size comes from the file: it must leave room for itself and the trailer.
    const uint32_t n = hx_se::get_be32(tail);
    // The first test also bounds the read into the fixed block below; the 64-bit sum in the second
    // cannot wrap for a huge stored size.
    if (n > HX_se_info::max_serialized_size || n + uint64_t(hx_se::trailer_size) > size) {
        VD_trace::enter(name, 0, L"Bad info size");
        return nullptr;
    }
    uint8_t block[HX_se_info::max_serialized_size];
    if (!hx_se::seek(file, -static_cast<int64_t>(n + hx_se::trailer_size), FILE_END) ||
        !hx_se::read_exact(file, block, n)) {
        VD_trace::enter(name, 0, L"Failed to read file");
        return nullptr;
    }
    // Closes the file if it was opened here; a handle held by the manager stays open, though its
    // file pointer has moved. write_at_end seeks to the end itself, so later writes are not
    // affected.
    own.reset();
    auto info = std::make_unique<HX_se_info>();
    if (!info->deserialize(block, n)) {
        VD_trace::enter(name, 0, L"Bad info block");
        return nullptr;
    }
    return info;
}

std::unique_ptr<HX_se_file_manager::data_session> HX_se_file_manager::open_data_session(const HX_se_cipher* cipher) {
    VD_trace::enter(L"HX_se_file_manager::open_data_session");
    if (!cipher) return nullptr;
    auto info = get_info();
    if (!info) return nullptr;
    auto session = std::make_unique<data_session>(*this, cipher, std::move(info));
    if (!session->is_valid()) return nullptr;
    return session;
}

HX_se_file_manager::data_session::data_session(const HX_se_file_manager& manager, const HX_se_cipher* cipher,
                                               std::unique_ptr<HX_se_info> info)
    : manager_(manager), cipher_(cipher), info_(std::move(info)) {
    // Opened with read sharing only, so this fails while the manager still holds its writing
    // handle: after a build, close comes first.
    handle_ = hx_se::open_for_reading(manager_.get_path().get_string());
    uint64_t size = 0;
    if (!handle_ || !info_ || !hx_se::file_size(handle_.get(), size)) return;
    // The records must lie between the stub and the info block, which follows them directly.
    const uint64_t start = info_->get_data_start_file_offset();
    const uint64_t end = info_->get_data_end_file_offset();
    const uint64_t tail = uint64_t(hx_se::trailer_size) + info_->serialized_size();
    // Testing size against tail first keeps the subtraction from wrapping. With a tail of 100
    // bytes and records from 1000 to 5000, the file must be exactly 5100 bytes long. Equal start
    // and end are accepted and mean an archive without records.
    if (size < tail || start > end || end != size - tail) return;
    if (!hx_se::seek(handle_.get(), static_cast<int64_t>(start), FILE_BEGIN)) return;
    position_ = start;
    valid_ = true;
}

HX_se_file_manager::data_session::~data_session() = default;

// The mark is never taken back: after one bad record the position of the next is not trusted, so
// later calls return null and at_end stays false.
bool HX_se_file_manager::data_session::fail() {
    broken_ = true;
    return false;
}

std::unique_ptr<HX_se_data> HX_se_file_manager::data_session::get_next_data() {
    static constexpr wchar_t name[] = L"HX_se_file_manager::data_session::get_next_data";
    VD_trace::enter(name);
    if (!valid_ || broken_) return nullptr;
    const uint64_t end = info_->get_data_end_file_offset();
    if (position_ >= end) return nullptr;

    uint8_t head[4];
    if (!hx_se::read_exact(handle_.get(), head, 4)) {
        VD_trace::message(name, L"Read Failed:");
        VD_trace::last_error(name);
        fail();
        return nullptr;
    }
    // The record's length is checked against the records' area before anything is allocated.
    const uint32_t length = hx_se::get_be32(head);
    // The length counts its own four bytes, so a value below 4 would make length - 4 wrap.
    // position_ is below end at this point, which keeps end - position_ positive.
    if (length < 4 || length > hx_se::max_record_size || length > end - position_) {
        VD_trace::message(name, L"Bad record length\n");
        fail();
        return nullptr;
    }
    std::unique_ptr<uint8_t[]> record(new (std::nothrow) uint8_t[length]);
    if (!record) {
        fail();
        return nullptr;
    }
    std::memcpy(record.get(), head, 4);
    if (!hx_se::read_exact(handle_.get(), record.get() + 4, length - 4)) {
        VD_trace::message(name, L"Read Failed:");
        VD_trace::last_error(name);
        fail();
        return nullptr;
    }
    position_ += length;
    auto data = std::make_unique<HX_se_data>();
    // The same crypt call that prepare_record made is applied to the same range, from offset 4.
    // position_ has already moved on, so after a bad last record it equals the end, and broken_
    // alone tells at_end that the reading failed.
    if (!cipher_->crypt(record.get() + 4, length - 4) || !data->deserialize(record.get(), length)) {
        VD_trace::message(name, L"Bad record\n");
        fail();
        return nullptr;
    }
    return data;
}

int HX_se_file_manager::data_session::get_progress() const {
    const uint64_t start = info_->get_data_start_file_offset();
    const uint64_t end = info_->get_data_end_file_offset();
    if (end <= start) return 100;
    // Progress goes by bytes, not by records: from 1000 to 5000, position 2000 gives 1000 * 100 /
    // 4000 = 25. An empty area returns 100 above, which also avoids a division by zero.
    return static_cast<int>((position_ - start) * 100 / (end - start));
}
