#pragma once
// The list of a file's data streams (the FILE_STREAM_INFORMATION records of information class 22),
// read through the native file-information call and parsed with every offset and length checked.
#include "vd_win.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class VD_stream_list {
public:
    struct entry {
        std::wstring name;  // e.g. "::$DATA" for the main stream, ":extra:$DATA" for a named one
        uint64_t size = 0;
        uint64_t allocation = 0;
    };

    enum : size_t { buffer_size = 4096 };  // room for the list; a longer list counts as unreadable

    // Reads the list of the open file. Returns the native status (0 on success; 0xC0000002 when the
    // call is not available); on any failure the list is left empty.
    long read(HANDLE file);

    // Parses `length` bytes of records. False (and an empty list) when a record does not fit.
    bool parse(const void* records, size_t length);

    const std::vector<entry>& entries() const { return entries_; }
    uint64_t total_size() const;
    void add(const wchar_t* name, uint64_t size) { entries_.push_back({name, size, size}); }

    // Whether a stream name is the file's main data stream.
    static bool is_main_stream(const std::wstring& name);

private:
    std::vector<entry> entries_;
};
