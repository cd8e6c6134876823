#pragma once
// Helpers of the self-extractor suites: archives written record by record with the file manager, the
// extractor stub run as a program, and folder trees compared with each other.
#include "child_program.h"
#include "hx_se_file_manager.h"

#include <cstdint>
#include <string>
#include <vector>

namespace se_test {

struct entry {
    std::wstring name;  // as stored in the archive
    bool dir = false;
    std::string data;
    uint32_t attributes = 0;
    std::string tags;
};

// Chunks files into records of at most 64 KiB, in the order the entries are given.
void append_entry(HX_se_file_manager& archive, const entry& e, const HX_se_cipher& cipher);

// Writes the stub (a file), the entries and the info block, as the builder does.
bool write_archive(const std::wstring& path, const std::wstring& stub, const std::vector<entry>& entries,
                   const wchar_t* password);

// One record exactly as it is to be stored: for archives that the writer never makes.
struct raw_record {
    std::wstring name;
    bool dir = false, ea = false, last = false;
    uint32_t offset = 0, attributes = 0;
    std::string data;
};
bool write_raw_archive(const std::wstring& path, const std::wstring& stub, const std::vector<raw_record>& records,
                       const wchar_t* password, uint32_t flags = 0);

// Every record of an archive, decrypted with password; empty when the archive cannot be opened.
struct record_view {
    std::wstring name;
    bool dir, ea, last;
    uint32_t offset, attributes, length;
    std::string data;
};
std::vector<record_view> read_records(const std::wstring& path, const wchar_t* password, bool* reached_end = nullptr);

using run_result = testing_support::program_result;
// Runs a program with the given arguments, standard input and a time limit (testing_support::run_program).
run_result run_program(const std::wstring& program, const std::wstring& arguments, const std::string& input,
                       DWORD timeout_ms = 60000);

// Relative path -> content ("<dir>" for folders) and attributes of everything below root.
struct tree_item {
    bool dir;
    std::string data;
    uint32_t attributes;
    bool operator==(const tree_item&) const = default;
};
std::vector<std::pair<std::wstring, tree_item>> snapshot(const std::wstring& root);

std::string pattern_bytes(size_t n, uint32_t seed);

// The stub installed with the product.
std::wstring installed_stub();

}  // namespace se_test
