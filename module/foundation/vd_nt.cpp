/*
 * Looks up ntdll.dll entries on first use and keeps each address in the slot the caller passes, so
 * later calls skip the lookup. The object holds a reference to the library for as long as it
 * lives.
 */
#include "vd_nt.h"

VD_nt::~VD_nt() = default;

FARPROC VD_nt::get_proc(const char* name, FARPROC* slot) {
    if (!slot) return nullptr;
    if (*slot) return *slot;
    if (!ntdll_) ntdll_.reset(LoadLibraryW(L"ntdll.dll"));
    if (!ntdll_) return nullptr;
    // Two threads may both resolve the entry; they store the same value.
    *slot = GetProcAddress(ntdll_.get(), name);
    // A failed lookup leaves the slot null, so the next call tries again.
    return *slot;
}

NTSTATUS VD_nt::query_information_file(HANDLE file, IO_STATUS_BLOCK* status, void* buffer, ULONG length,
                                       int information_class) {
    using query_fn = NTSTATUS(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);
    FARPROC proc = get_proc("NtQueryInformationFile", &nt_query_information_file_);
    if (!proc) return static_cast<NTSTATUS>(0xC0000002L);
    return reinterpret_cast<query_fn>(reinterpret_cast<void*>(proc))(file, status, buffer, length,
                                                                      information_class);
}
