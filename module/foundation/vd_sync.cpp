#include "vd_sync.h"

#include <string>

// Simple form; the shared-object security of the synchronisation wrappers replaces it.
HANDLE create_named_mutex(const wchar_t* name, bool global, bool initial_owner) {
    std::wstring full;
    if (name) full = std::wstring(global ? L"Global\\" : L"Local\\") + name;
    HANDLE h = CreateMutexW(nullptr, initial_owner ? TRUE : FALSE, name ? full.c_str() : nullptr);
    if (h && initial_owner && GetLastError() == ERROR_ALREADY_EXISTS) WaitForSingleObject(h, INFINITE);
    return h;
}
