/*
 * Ties changes to the process environment and to COM registration to an object's lifetime,
 * reversing them in its destructor, and builds length-prefixed record blocks.
 */
#include "product_state.h"

namespace testing_support {

core_store_file::core_store_file() : path_(dir_ / L"core_store.xml") {
    EXPECT_TRUE(SetEnvironmentVariableW(L"QORLEX_CORE_STORE", path_.c_str()));
}

core_store_file::core_store_file(const std::string& text) : core_store_file() { write(text); }

core_store_file::~core_store_file() { SetEnvironmentVariableW(L"QORLEX_CORE_STORE", nullptr); }

void core_store_file::write(const std::string& text) const { write_file(path_, text); }

// The DLL stays loaded in library_ for the object's whole life, because the destructor calls its
// DllRegisterServer entry.
server_unregistered::server_unregistered(const wchar_t* dll)
    : library_(LoadLibraryW((install_dir() + L"\\" + dll).c_str())) {
    EXPECT_TRUE(library_.valid()) << narrow(dll);
    EXPECT_HR(S_OK, call("DllUnregisterServer"));
}

server_unregistered::~server_unregistered() { EXPECT_HR(S_OK, call("DllRegisterServer")); }

HRESULT server_unregistered::call(const char* name) const {
    using entry = HRESULT(WINAPI*)();
    auto f = reinterpret_cast<entry>(reinterpret_cast<void*>(GetProcAddress(library_.get(), name)));
    return f ? f() : E_FAIL;
}

std::string tag_block(const std::vector<std::string>& records) {
    std::string block = "QTB1";
    for (const std::string& r : records) {
        // The low byte goes first: a 300-byte record (0x012C) gets the prefix 2C 01. A record must
        // stay below 65536 bytes to fit.
        block += static_cast<char>(r.size() & 0xFF);
        block += static_cast<char>(r.size() >> 8);
        block += r;
    }
    return block;
}

}  // namespace testing_support
