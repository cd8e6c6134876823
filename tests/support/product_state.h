#pragma once
// Test-side stand-ins for what the product keeps machine-wide, so a suite can change them for itself:
// - core_store_file: a core store of the test's own, a file in a scratch folder named to this process
//   by QORLEX_CORE_STORE (which the in-process core service and the driver library read on every call)
//   while it lives;
// - server_unregistered: a companion COM server unregistered while it lives, registered again after
//   (the suite must run alone);
// - tag_block: a tag block of the tag service's format.
#include "test_support.h"

#include <string>
#include <vector>

namespace testing_support {

class core_store_file {
public:
    // Names the store to this process; write() puts the text in it.
    core_store_file();
    // Names the store and writes `text` into it.
    explicit core_store_file(const std::string& text);
    ~core_store_file();
    core_store_file(const core_store_file&) = delete;
    core_store_file& operator=(const core_store_file&) = delete;

    void write(const std::string& text) const;
    const std::wstring& path() const { return path_; }

private:
    scratch_dir dir_;
    std::wstring path_;
};

class server_unregistered {
public:
    // The DLL's name in the installed product ("QorlexTagService.dll").
    explicit server_unregistered(const wchar_t* dll);
    ~server_unregistered();
    server_unregistered(const server_unregistered&) = delete;
    server_unregistered& operator=(const server_unregistered&) = delete;

private:
    HRESULT call(const char* name) const;
    vd::unique_module library_;
};

// "QTB1" and each record behind its 16-bit little-endian length.
std::string tag_block(const std::vector<std::string>& records);

}  // namespace testing_support
