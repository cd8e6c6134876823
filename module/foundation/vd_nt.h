#pragma once
// Native calls that the Windows headers do not link to, resolved from ntdll.dll at run time.
#include "vd_handle.h"
#include "vd_win.h"

class VD_nt {
public:
    VD_nt() = default;
    virtual ~VD_nt();
    VD_nt(const VD_nt&) = delete;
    VD_nt& operator=(const VD_nt&) = delete;

    // Loads ntdll.dll when needed and resolves name into *slot while the slot is still empty.
    virtual FARPROC get_proc(const char* name, FARPROC* slot);

    // NtQueryInformationFile, or STATUS_NOT_IMPLEMENTED (0xC0000002) when it cannot be resolved.
    NTSTATUS query_information_file(HANDLE file, IO_STATUS_BLOCK* status, void* buffer, ULONG length,
                                    int information_class);

private:
    vd::unique_module ntdll_;
    FARPROC nt_query_information_file_ = nullptr;
};
