#pragma once
// An ordered list of paths, rendered in the two forms the shell takes for a multi-file selection: the
// double-null-terminated name list and the Shell IDList Array (CIDA).
#include "vd_path.h"

#include <list>

class VD_paths : public std::list<VD_path> {
public:
    VD_paths() = default;
    ~VD_paths();
    VD_paths(const VD_paths& other) : std::list<VD_path>(other) {}
    VD_paths& operator=(const VD_paths& other);

    void add(const wchar_t* path);

    // "a\0b\0\0", built anew and kept by the list; size in bytes including the final terminator.
    const wchar_t* get_name_list();
    size_t get_name_list_size() const { return name_list_bytes_; }

    // The CIDA of the entries: count, count + 1 offsets, the common parent folder's absolute identifier
    // list, then each entry's list relative to it. Null when the shell cannot parse the names.
    const CIDA* get_id_list_array();
    size_t get_id_list_array_size() const { return id_list_array_bytes_; }

private:
    void release_buffers();

    wchar_t* name_list_ = nullptr;
    size_t name_list_bytes_ = 0;
    BYTE* id_list_array_ = nullptr;
    size_t id_list_array_bytes_ = 0;
};
