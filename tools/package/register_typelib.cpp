// register_typelib TLB: registers a type library with the system's own code (LoadTypeLibEx with
// REGKIND_REGISTER), as an installer's TypeLib entry does. A build tool: the packaging takes the entries
// this writes into the package's registry table; it is not installed.
#include <windows.h>
#include <oleauto.h>
#include <cwchar>
#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fwprintf(stderr, L"usage: register_typelib TLB\n");
        return 2;
    }
    ITypeLib* library = nullptr;
    const HRESULT hr = LoadTypeLibEx(argv[1], REGKIND_REGISTER, &library);
    if (FAILED(hr)) {
        std::fwprintf(stderr, L"register_typelib: %ls: 0x%08lX\n", argv[1], static_cast<unsigned long>(hr));
        return 1;
    }
    library->Release();
    return 0;
}
