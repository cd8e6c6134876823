/*
 * Turns the system's packed stream records into a vector of names and sizes. read asks for the
 * records in one call with a fixed buffer and hands the filled part to parse, which checks each
 * record before copying its fields out. Both start by clearing entries_, and parse clears it again
 * on a bad record, so after either call the caller sees a whole list or none.
 */
#include "vd_secure_delete_streams.h"

#include "vd_nt.h"

#include <cstring>
#include <cwchar>

namespace {

// The fixed head of one FILE_STREAM_INFORMATION record; the UTF-16 name follows it.
struct record_head {
    uint32_t next_entry_offset;
    uint32_t name_length;  // bytes
    int64_t size;
    int64_t allocation;
};
constexpr size_t k_head_size = sizeof(record_head);
static_assert(k_head_size == 24, "FILE_STREAM_INFORMATION head");

constexpr int k_file_stream_information = 22;

}  // namespace

long VD_stream_list::read(HANDLE file) {
    entries_.clear();
    VD_nt nt;
    alignas(8) unsigned char buffer[buffer_size];
    IO_STATUS_BLOCK status{};
    const long result = nt.query_information_file(file, &status, buffer, buffer_size, k_file_stream_information);
    if (result != 0) return result;
    const size_t length = status.Information < buffer_size ? static_cast<size_t>(status.Information) : buffer_size;
    // A list the parser cannot follow is treated like one the system could not give.
    if (!parse(buffer, length)) return static_cast<long>(0xC000000D);  // invalid parameter
    return 0;
}

bool VD_stream_list::parse(const void* records, size_t length) {
    entries_.clear();
    const auto* base = static_cast<const unsigned char*>(records);
    size_t offset = 0;
    for (;;) {
        // Subtracting only after the first test keeps the unsigned arithmetic from wrapping: with
        // length 64, an offset of 40 still leaves room for a head of 24, while 41 does not.
        if (length < k_head_size || offset > length - k_head_size) break;
        record_head head;
        memcpy(&head, base + offset, k_head_size);
        const size_t name_at = offset + k_head_size;
        if (head.name_length % sizeof(wchar_t) != 0 || head.name_length > length - name_at) break;
        if (head.size < 0 || head.allocation < 0) break;
        entry e;
        e.name.resize(head.name_length / sizeof(wchar_t));
        if (head.name_length) memcpy(e.name.data(), base + name_at, head.name_length);
        e.size = static_cast<uint64_t>(head.size);
        e.allocation = static_cast<uint64_t>(head.allocation);
        entries_.push_back(std::move(e));
        if (head.next_entry_offset == 0) return !entries_.empty();
        // Records only move forward; anything else would loop or leave the buffer.
        if (head.next_entry_offset < k_head_size || head.next_entry_offset > length - offset) break;
        // The offset counts from the current record: "::$DATA" takes 24 + 14 = 38 bytes, so a
        // following record aligned to 8 starts at 40.
        offset += head.next_entry_offset;
    }
    entries_.clear();
    return false;
}

uint64_t VD_stream_list::total_size() const {
    uint64_t total = 0;
    for (const auto& e : entries_) total += e.size;
    return total;
}

bool VD_stream_list::is_main_stream(const std::wstring& name) { return _wcsicmp(name.c_str(), L"::$DATA") == 0; }
