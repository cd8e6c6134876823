/*
 * Builds and checks the 64-byte record that holds a file's key id and nonce, and moves it to and
 * from an extended attribute. Writing goes through encode, while both readers go through
 * decode_attribute and then decode, so a record that fails a check does not reach the caller.
 * Failures come back as negative errno values; a missing attribute is a success without a record.
 */
#include "key_record.h"

#include <openssl/sha.h>

#include <cerrno>
#include <cstring>
#include <sys/xattr.h>

namespace qvol {

namespace {

constexpr char magic[8] = {'Q', 'O', 'R', 'L', 'X', 'K', 'R', '1'};
constexpr std::size_t check_offset = 56;

// Of the 32 digest bytes the first 64 - 56 = 8 are kept. The input stops at byte 55, so the
// checksum does not cover itself.
void checksum(const std::uint8_t* bytes, std::uint8_t* out)
{
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes, check_offset, digest);
    std::memcpy(out, digest, KeyRecord::size - check_offset);
}

int decode_attribute(ssize_t got, const KeyRecord::Bytes& bytes, std::optional<KeyRecord>& out)
{
    // Cleared first, so that out is empty on every error return.
    out.reset();
    if (got < 0) {
        if (errno == ENODATA)
            return 0;
        // ERANGE means the attribute is longer than the 64-byte buffer, which counts as damage
        // just like a shorter one.
        return errno == ERANGE ? -EIO : -errno;
    }
    if (static_cast<std::size_t>(got) != KeyRecord::size)
        return -EIO;
    out = KeyRecord::decode(bytes);
    return out ? 0 : -EIO;
}

} // namespace

std::optional<KeyRecord> KeyRecord::fresh(const Guid& key)
{
    KeyRecord record;
    record.key = key;
    if (!random_bytes(record.nonce.data(), record.nonce.size()))
        return std::nullopt;
    return record;
}

KeyRecord::Bytes KeyRecord::encode() const
{
    Bytes bytes{};
    std::memcpy(bytes.data(), magic, sizeof magic);
    std::memcpy(bytes.data() + 8, key.bytes().data(), 16);
    std::memcpy(bytes.data() + 24, nonce.data(), nonce.size());
    checksum(bytes.data(), bytes.data() + check_offset);
    return bytes;
}

std::optional<KeyRecord> KeyRecord::decode(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() != size || std::memcmp(bytes.data(), magic, sizeof magic) != 0)
        return std::nullopt;
    // The unused bytes 40 to 55 must be zero even when the checksum matches.
    for (std::size_t i = 40; i < check_offset; ++i)
        if (bytes[i] != 0)
            return std::nullopt;
    std::uint8_t expected[size - check_offset];
    checksum(bytes.data(), expected);
    if (std::memcmp(expected, bytes.data() + check_offset, sizeof expected) != 0)
        return std::nullopt;
    KeyRecord record;
    Guid::Bytes id{};
    std::memcpy(id.data(), bytes.data() + 8, 16);
    record.key = Guid(id);
    std::memcpy(record.nonce.data(), bytes.data() + 24, record.nonce.size());
    return record;
}

int KeyAttribute::read(int fd, std::optional<KeyRecord>& out)
{
    KeyRecord::Bytes bytes{};
    return decode_attribute(fgetxattr(fd, name, bytes.data(), bytes.size()), bytes, out);
}

int KeyAttribute::read_path(const char* path, std::optional<KeyRecord>& out)
{
    KeyRecord::Bytes bytes{};
    return decode_attribute(lgetxattr(path, name, bytes.data(), bytes.size()), bytes, out);
}

int KeyAttribute::write(int fd, const KeyRecord& record)
{
    const KeyRecord::Bytes bytes = record.encode();
    return fsetxattr(fd, name, bytes.data(), bytes.size(), 0) == 0 ? 0 : -errno;
}

int KeyAttribute::remove(int fd)
{
    if (fremovexattr(fd, name) == 0 || errno == ENODATA)
        return 0;
    return -errno;
}

} // namespace qvol
