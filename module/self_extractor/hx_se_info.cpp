/*
 * Creates, stores, loads and checks an archive's info block. The salt must be set before
 * update_checksum, since the verifier is encrypted with a cipher made from the password and the
 * current salt, and a salt changed afterwards no longer fits it. serialize and deserialize hold
 * the same field order and have to change together. verify_checksum decrypts the verifier and
 * compares its CRC-32 with the one stored in its last four bytes.
 */
#include "hx_se_info.h"

#include "hx_se_bytes.h"
#include "hx_se_random.h"
#include "vd_trace.h"

#include <zlib.h>

#include <string>

namespace {

// "[01 02 ...]" or "[]", for trace lines.
std::string hex_list(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s = "[";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) s += ' ';
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s + "]";
}

constexpr uint32_t k_crc_size = 4;

}  // namespace

uint32_t HX_se_info::crc32_of(const uint8_t* bytes, uint32_t length) {
    return static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), bytes, length));
}

uint32_t HX_se_info::serialized_size() const {
    // The 20 bytes are five 32-bit fields: salt length, flags, checksum length, data start and
    // data end. With a 32-byte salt and verifier the block takes 32 + 20 + 32 = 84 bytes.
    return static_cast<uint32_t>(salt_.size()) + 20 + checksum_length_;
}

bool HX_se_info::serialize(std::unique_ptr<uint8_t[]>& buffer, uint32_t& size) {
    // A new object has a length of 32 but no verifier bytes yet, so it cannot be written before
    // update_checksum has succeeded.
    if (checksum_.size() != checksum_length_) return false;
    const uint32_t total = serialized_size();
    std::unique_ptr<uint8_t[]> out(new uint8_t[total]);
    // The writer is given no length, so serialized_size must match the sum of the writes below; a
    // new field has to be counted there as well.
    hx_se::byte_writer w(out.get());
    w.u32(static_cast<uint32_t>(salt_.size()));
    w.bytes(salt_.data(), salt_.size());
    w.u32(flags_);
    w.u32(checksum_length_);
    w.bytes(checksum_.data(), checksum_.size());
    w.u32(data_start_);
    w.u32(data_end_);
    buffer = std::move(out);
    size = total;
    return true;
}

bool HX_se_info::deserialize(const uint8_t* buffer, uint32_t size) {
    if (!buffer || size > max_serialized_size) return false;
    hx_se::byte_reader r(buffer, size);
    uint32_t salt_length = 0, flags = 0, checksum_length = 0, start = 0, end = 0;
    const uint8_t* salt = nullptr;
    const uint8_t* checksum = nullptr;
    if (!r.u32(salt_length) || !r.take(salt_length, salt)) return false;
    if (!r.u32(flags) || !r.u32(checksum_length) || !r.take(checksum_length, checksum)) return false;
    // Bytes left over fail the read: the size passed in must be exactly that of the block.
    if (!r.u32(start) || !r.u32(end) || r.remaining() != 0) return false;
    // Fields are read into locals first, so a block that fails to parse leaves this object as it
    // was.
    salt_.assign(salt, salt + salt_length);
    flags_ = flags;
    checksum_length_ = checksum_length;
    checksum_.assign(checksum, checksum + checksum_length);
    data_start_ = start;
    data_end_ = end;
    return true;
}

void HX_se_info::reset() {
    salt_.clear();
    checksum_.clear();
    data_start_ = 0;
    data_end_ = 0;
}

bool HX_se_info::update_salt() {
    static constexpr wchar_t name[] = L"HX_se_info::update_salt";
    VD_trace::enter(name);
    std::vector<uint8_t> fresh(random_size);
    if (!hx_se::random_bytes(fresh.data(), random_size)) {
        VD_trace::message(name, L"Failed to generate the random bytes!\n");
        hx_se::show_random_failure(true);
        return false;
    }
    // Replaced only once the random bytes are there; a failure keeps the old salt.
    salt_ = std::move(fresh);
    return true;
}

const uint8_t* HX_se_info::get_salt(uint32_t* length) const {
    if (length) *length = static_cast<uint32_t>(salt_.size());
    return salt_.empty() ? nullptr : salt_.data();
}

std::unique_ptr<HX_se_cipher> HX_se_info::create_cipher(const wchar_t* password, int mode) const {
    VD_trace::enter(L"HX_se_info::create_cipher");
    return HX_se_cipher::create(password, salt_.data(), static_cast<uint32_t>(salt_.size()), mode);
}

bool HX_se_info::update_checksum(const wchar_t* password) {
    static constexpr wchar_t name[] = L"HX_se_info::update_checksum";
    VD_trace::enter(name);
    std::vector<uint8_t> fresh(random_size);
    if (!hx_se::random_bytes(fresh.data(), random_size)) {
        VD_trace::message(name, L"Failed to generate the random bytes!\n");
        hx_se::show_random_failure(false);
        // An empty verifier no longer matches checksum_length_, so serialize refuses to write the
        // block after this failure.
        checksum_.clear();
        return false;
    }
    // Bytes 0 to 27 are random and 28 to 31 hold their CRC, high byte first, as verify_checksum
    // reads it back. It must be added before the encryption, which works in place on all 32 bytes.
    hx_se::put_be32(fresh.data() + random_size - k_crc_size, crc32_of(fresh.data(), random_size - k_crc_size));
    auto cipher = create_cipher(password, HX_se_cipher::mode_encrypt);
    if (!cipher || !cipher->crypt(fresh.data(), random_size)) return false;
    checksum_ = std::move(fresh);
    checksum_length_ = random_size;
    return true;
}

bool HX_se_info::verify_checksum(const wchar_t* password) const {
    VD_trace::enter(L"HX_se_info::verify_checksum");
    // The length comes from the stored block. Below 4 the subtraction further down would wrap: 2 -
    // 4 becomes 4,294,967,294 bytes to cover.
    if (checksum_.size() != checksum_length_ || checksum_length_ < k_crc_size) return false;
    auto cipher = create_cipher(password, HX_se_cipher::mode_decrypt);
    if (!cipher) return false;
    auto plain = cipher->crypt_copy(checksum_.data(), checksum_length_);
    if (!plain) return false;
    const uint32_t covered = checksum_length_ - k_crc_size;
    return crc32_of(plain.get(), covered) == hx_se::get_be32(plain.get() + covered);
}

VD_string HX_se_info::to_string() const {
    const std::string salt = hex_list(salt_);
    const std::string checksum = hex_list(checksum_);
    return VD_stringf(L"HX_se_info{SaltLen=%d,Salt=%S,Flags=%x,ChecksumLen=%d,Checksum=%S,DataStartFileOffset=%d,"
                      L"DataEndFileOffset=%d}",
                      static_cast<int>(salt_.size()), salt.c_str(), flags_, checksum_length_, checksum.c_str(),
                      data_start_, data_end_);
}
