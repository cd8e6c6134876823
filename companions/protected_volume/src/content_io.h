// Reads, writes and size changes of an open backing file through one of the views.
// Encrypted content is transformed here; everything else passes through unchanged.
#pragma once

#include "key_record.h"
#include "key_table.h"
#include "names.h"

#include <array>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <sys/types.h>

namespace qvol {

struct FileHandle {
    int fd = -1;
    View view = View::normal;
    ino_t ino = 0;
};

class ContentIo {
public:
    explicit ContentIo(const KeyTable& keys) : keys_(keys) {}

    // The size a view shows for a backing file of `backing_size` bytes.
    static off_t view_size(View view, off_t backing_size, bool encrypted);

    // 0 when the file may be opened through its view; -EACCES for the plain text of an encrypted
    // file whose key is not loaded, refused at the open as a filter driver refuses it, so that no
    // reader takes a failing read for the end of the file.
    int admit(const FileHandle& file) const;
    // Byte counts, or a negative errno (-EACCES: the file's key is not loaded).
    ssize_t read(const FileHandle& file, std::uint8_t* buffer, std::size_t size, off_t offset);
    ssize_t write(const FileHandle& file, const std::uint8_t* buffer, std::size_t size, off_t offset);
    // Size as the view counts it. Emptying an encrypted file gives it a fresh nonce
    // (through the raw view it makes the file plain); growing it reads back as zeros.
    int truncate(const FileHandle& file, off_t size);
    // Empties the file and makes it encrypted under `key` (a fresh nonce) or plain.
    int reset(const FileHandle& file, const std::optional<Guid>& key);

private:
    std::shared_mutex& lock_for(const FileHandle& file) { return locks_[file.ino % locks_.size()]; }
    std::shared_ptr<const KeyMaterial> material(const KeyRecord& record) const { return keys_.find(record.key); }

    ssize_t read_raw(const FileHandle& file, const KeyRecord& record, std::uint8_t* buffer, std::size_t size,
                     off_t offset);
    ssize_t write_encrypted(const FileHandle& file, const KeyRecord& record, const std::uint8_t* buffer,
                            std::size_t size, off_t offset);
    ssize_t write_raw_plain(const FileHandle& file, const std::uint8_t* buffer, std::size_t size, off_t offset);
    // Stores bytes at a backing offset, encrypting them first when `encrypt` is set,
    // after filling any gap behind the current end with encrypted zeros.
    int store(const FileHandle& file, const KeyRecord& record, const std::uint8_t* buffer, std::size_t size,
              off_t offset, bool encrypt);
    int fill_zeros(const FileHandle& file, const KeyRecord& record, const KeyMaterial& key, off_t from, off_t to);

    const KeyTable& keys_;
    std::array<std::shared_mutex, 64> locks_;
};

} // namespace qvol
