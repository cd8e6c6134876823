#pragma once
// Whole reads and writes on file handles, for the archive's reader and writer.
#include "vd_handle.h"
#include "vd_win.h"

#include <cstdint>

namespace hx_se {

// Opens an existing file for reading with read sharing (write sharing too when asked).
vd::unique_file open_for_reading(const wchar_t* path, bool share_write = false);
// True only when all n bytes were read; *call_failed tells a failed call from a short read.
bool read_exact(HANDLE file, void* buffer, uint32_t n, bool* call_failed = nullptr);
bool write_all(HANDLE file, const void* buffer, uint32_t n);
bool seek(HANDLE file, int64_t distance, DWORD method, uint64_t* position = nullptr);
bool file_size(HANDLE file, uint64_t& size);

}  // namespace hx_se
