/*
 * Maps reads, writes and size changes made through a view onto the backing file and its key
 * record. Content in the backing file starts at offset 0 and the record lives in an attribute; the
 * raw view shows the record in front, so raw offsets are reduced by record_size. The public
 * operations that touch content first take the lock chosen by inode, shared for reading and
 * exclusive for changes, and the private helpers rely on it being held.
 */
#include "content_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qvol {

namespace {

constexpr off_t record_size = static_cast<off_t>(KeyRecord::size);
constexpr std::size_t chunk_size = 1 << 16;

// One pwrite may store only part, so the loop goes on from where it stopped. After an error the
// bytes already stored remain.
int write_all(int fd, const std::uint8_t* data, std::size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t done = pwrite(fd, data, size, offset);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
        offset += done;
    }
    return 0;
}

// Stops early only at the end of the file, so a count below size means that the end was reached.
// An error after some data returns the error, not the partial count.
ssize_t read_all(int fd, std::uint8_t* data, std::size_t size, off_t offset)
{
    std::size_t total = 0;
    while (total < size) {
        const ssize_t done = pread(fd, data + total, size - total, offset + static_cast<off_t>(total));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        if (done == 0)
            break;
        total += static_cast<std::size_t>(done);
    }
    return static_cast<ssize_t>(total);
}

// A failure comes back as a negative errno in place of the size, so test for a value below 0
// before using it.
off_t backing_size(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_size : -errno;
}

bool reads_plain_text(View view)
{
    return view == View::normal || view == View::plain;
}

} // namespace

off_t ContentIo::view_size(View view, off_t size, bool encrypted)
{
    return view == View::raw && encrypted ? size + record_size : size;
}

int ContentIo::admit(const FileHandle& file) const
{
    // The remaining views hand out stored bytes, which takes no key.
    if (!reads_plain_text(file.view))
        return 0;
    std::optional<KeyRecord> record;
    if (const int error = KeyAttribute::read(file.fd, record); error != 0)
        return error;
    return record && !material(*record) ? -EACCES : 0;
}

ssize_t ContentIo::read(const FileHandle& file, std::uint8_t* buffer, std::size_t size, off_t offset)
{
    // The lock covers both the record and the content: a truncate in between could change the
    // nonce, and the bytes would be deciphered with the wrong key stream.
    std::shared_lock lock(lock_for(file));
    std::optional<KeyRecord> record;
    if (const int error = KeyAttribute::read(file.fd, record); error != 0)
        return error;
    // A file without a record reads the same through each view.
    if (!record || file.view == View::encrypted)
        return read_all(file.fd, buffer, size, offset);
    if (file.view == View::raw)
        return read_raw(file, *record, buffer, size, offset);
    const auto key = material(*record);
    if (!key)
        return -EACCES;
    // Only the bytes that arrived are deciphered, at the offset they were stored under, since the
    // key stream depends on the position.
    const ssize_t got = read_all(file.fd, buffer, size, offset);
    if (got > 0 && !ContentCipher::apply(*key, record->nonce, static_cast<std::uint64_t>(offset), buffer,
                                         static_cast<std::size_t>(got)))
        return -EIO;
    return got;
}

ssize_t ContentIo::read_raw(const FileHandle& file, const KeyRecord& record, std::uint8_t* buffer,
                            std::size_t size, off_t offset)
{
    std::size_t done = 0;
    // A read of 10 bytes that starts 4 before the end of the record takes 4 from the record and 6
    // from content offset 0.
    if (offset < record_size) {
        const KeyRecord::Bytes bytes = record.encode();
        done = std::min(size, static_cast<std::size_t>(record_size - offset));
        std::memcpy(buffer, bytes.data() + offset, done);
    }
    if (done == size)
        return static_cast<ssize_t>(done);
    const off_t data_offset = std::max<off_t>(offset, record_size) - record_size;
    const ssize_t got = read_all(file.fd, buffer + done, size - done, data_offset);
    return got < 0 ? got : static_cast<ssize_t>(done) + got;
}

ssize_t ContentIo::write(const FileHandle& file, const std::uint8_t* buffer, std::size_t size, off_t offset)
{
    std::unique_lock lock(lock_for(file));
    std::optional<KeyRecord> record;
    if (const int error = KeyAttribute::read(file.fd, record); error != 0)
        return error;
    if (!record) {
        if (file.view == View::raw)
            return write_raw_plain(file, buffer, size, offset);
        const int error = write_all(file.fd, buffer, size, offset);
        return error != 0 ? error : static_cast<ssize_t>(size);
    }
    return write_encrypted(file, *record, buffer, size, offset);
}

ssize_t ContentIo::write_raw_plain(const FileHandle& file, const std::uint8_t* buffer, std::size_t size,
                                   off_t offset)
{
    // Raw bytes that begin with a key record, written at the start of an empty file,
    // turn it into the encrypted file the record describes: this is how a raw copy
    // of an encrypted file arrives.
    if (offset == 0 && size >= KeyRecord::size && backing_size(file.fd) == 0) {
        if (const auto record = KeyRecord::decode({buffer, KeyRecord::size})) {
            // The bytes behind the record are already ciphertext made with its nonce, so they are
            // stored unchanged.
            if (const int error = KeyAttribute::write(file.fd, *record); error != 0)
                return error;
            const int error = write_all(file.fd, buffer + KeyRecord::size, size - KeyRecord::size, 0);
            return error != 0 ? error : static_cast<ssize_t>(size);
        }
    }
    // Raw bytes that do not start with a valid record, or that go to a file with content, are
    // stored as plain content.
    const int error = write_all(file.fd, buffer, size, offset);
    return error != 0 ? error : static_cast<ssize_t>(size);
}

ssize_t ContentIo::write_encrypted(const FileHandle& file, const KeyRecord& record, const std::uint8_t* buffer,
                                   std::size_t size, off_t offset)
{
    if (file.view != View::raw) {
        // The normal and plain views deliver plain text to encrypt; the encrypted view delivers
        // ciphertext, which is stored as it is.
        const int error = store(file, record, buffer, size, offset, reads_plain_text(file.view));
        return error != 0 ? error : static_cast<ssize_t>(size);
    }
    // Raw view: the record in front cannot be changed by writing over it.
    std::size_t done = 0;
    if (offset < record_size) {
        const KeyRecord::Bytes bytes = record.encode();
        done = std::min(size, static_cast<std::size_t>(record_size - offset));
        // Writing the same record bytes again is accepted and changes nothing; a differing byte
        // fails the whole write before any content is stored.
        if (std::memcmp(buffer, bytes.data() + offset, done) != 0)
            return -EINVAL;
    }
    if (done < size) {
        const off_t data_offset = std::max<off_t>(offset, record_size) - record_size;
        if (const int error = store(file, record, buffer + done, size - done, data_offset, false); error != 0)
            return error;
    }
    return static_cast<ssize_t>(size);
}

int ContentIo::store(const FileHandle& file, const KeyRecord& record, const std::uint8_t* buffer,
                     std::size_t size, off_t offset, bool encrypt)
{
    const auto key = material(record);
    const off_t end = backing_size(file.fd);
    if (end < 0)
        return static_cast<int>(end);
    // Ciphertext can be stored without the key as long as it leaves no gap, because only
    // encrypting and filling need one.
    if ((encrypt || offset > end) && !key)
        return -EACCES;
    // A hole left by the file system would decipher to key stream instead of zeros. With the end
    // at 10 and a write at 30, bytes 10 to 29 are filled with encrypted zeros.
    if (offset > end)
        if (const int error = fill_zeros(file, record, *key, end, offset); error != 0)
            return error;
    if (!encrypt)
        return write_all(file.fd, buffer, size, offset);
    // The caller's buffer is const, so encryption works on a copy of at most 64 KiB: 150000 bytes
    // go out as 65536, 65536 and 18928.
    std::vector<std::uint8_t> chunk;
    for (std::size_t done = 0; done < size;) {
        const std::size_t part = std::min(chunk_size, size - done);
        chunk.assign(buffer + done, buffer + done + part);
        const off_t at = offset + static_cast<off_t>(done);
        if (!ContentCipher::apply(*key, record.nonce, static_cast<std::uint64_t>(at), chunk.data(), part))
            return -EIO;
        if (const int error = write_all(file.fd, chunk.data(), part, at); error != 0)
            return error;
        done += part;
    }
    return 0;
}

int ContentIo::fill_zeros(const FileHandle& file, const KeyRecord& record, const KeyMaterial& key, off_t from,
                          off_t to)
{
    std::vector<std::uint8_t> zeros;
    while (from < to) {
        const std::size_t part = static_cast<std::size_t>(std::min<off_t>(chunk_size, to - from));
        // Zeroed again in each round, as the cipher has overwritten the buffer with ciphertext.
        zeros.assign(part, 0);
        if (!ContentCipher::apply(key, record.nonce, static_cast<std::uint64_t>(from), zeros.data(), part))
            return -EIO;
        if (const int error = write_all(file.fd, zeros.data(), part, from); error != 0)
            return error;
        from += static_cast<off_t>(part);
    }
    return 0;
}

int ContentIo::truncate(const FileHandle& file, off_t size)
{
    if (size < 0)
        return -EINVAL;
    std::unique_lock lock(lock_for(file));
    std::optional<KeyRecord> record;
    if (const int error = KeyAttribute::read(file.fd, record); error != 0)
        return error;
    if (!record)
        return ftruncate(file.fd, size) == 0 ? 0 : -errno;
    // From here target counts content bytes only, without the record that the raw view adds.
    off_t target = size;
    if (file.view == View::raw) {
        if (size == 0) {
            if (const int error = KeyAttribute::remove(file.fd); error != 0)
                return error;
            return ftruncate(file.fd, 0) == 0 ? 0 : -errno;
        }
        // A size that ends inside the record has no counterpart in the backing file.
        if (size < record_size)
            return -EINVAL;
        target = size - record_size;
    }
    if (target == 0) {
        // New content under the old nonce would reuse the key stream of the old content. The new
        // record is made before the file is cut, so a failure here leaves the file as it was.
        const auto renewed = KeyRecord::fresh(record->key);
        if (!renewed)
            return -EIO;
        if (ftruncate(file.fd, 0) != 0)
            return -errno;
        return KeyAttribute::write(file.fd, *renewed);
    }
    const off_t end = backing_size(file.fd);
    if (end < 0)
        return static_cast<int>(end);
    // Shrinking needs no key: in counter mode the remaining bytes do not depend on those cut off.
    if (target <= end)
        return ftruncate(file.fd, target) == 0 ? 0 : -errno;
    const auto key = material(*record);
    if (!key)
        return -EACCES;
    // ftruncate would grow the file with bare zeros, which do not read back as zeros through the
    // cipher.
    return fill_zeros(file, *record, *key, end, target);
}

int ContentIo::reset(const FileHandle& file, const std::optional<Guid>& key)
{
    std::unique_lock lock(lock_for(file));
    // The content goes before the record changes, so old ciphertext is not left under a new nonce
    // or shown as plain content.
    if (ftruncate(file.fd, 0) != 0)
        return -errno;
    if (!key)
        return KeyAttribute::remove(file.fd);
    const auto record = KeyRecord::fresh(*key);
    if (!record)
        return -EIO;
    return KeyAttribute::write(file.fd, *record);
}

} // namespace qvol
