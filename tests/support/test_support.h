#pragma once
// Helpers shared by the test suites: scratch folders in the prefix, files, the installed product.
#include "vd_handle.h"
#include "vd_win.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testing_support {

// A fresh folder under the prefix's temporary folder, removed with its content at the end of the test.
class scratch_dir {
public:
    explicit scratch_dir(const std::wstring& root = L"");
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::wstring& path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

void write_file(const std::wstring& path, const void* data, size_t size);
void write_file(const std::wstring& path, const std::string& bytes);
std::string read_file(const std::wstring& path);
// Every name in a folder but "." and "..", in the order the folder lists them.
std::vector<std::wstring> names_in(const std::wstring& folder);
bool file_exists(const std::wstring& path);
void remove_tree(const std::wstring& path);

// "C:\Program Files\Qorlex", where the product is installed in the test prefix.
std::wstring install_dir();
// The drive of the protected volume ("Q:"), from QORLEX_VOLUME; empty when none is mounted.
std::wstring volume_drive();

std::string narrow(const std::wstring& w);
std::wstring widen(const std::string& s);

// Child processes: the test program started again in a role that a suite registers by name, for tests
// of objects shared between processes. The role gets the arguments after its name; its return value is
// the exit code.
using child_main = int (*)(int argc, wchar_t** argv);
struct child_role {
    child_role(const wchar_t* name, child_main main);
};
// Starts the role with the arguments (one command-line string); an invalid handle on failure.
vd::unique_handle start_child(const std::wstring& role, const std::wstring& args);
// The child's exit code, or STILL_ACTIVE when it did not end within the time-out.
DWORD wait_child(HANDLE process, DWORD timeout_ms);

// HRESULTs compared and, on a mismatch, shown the way Windows writes them ("0x80070002"), each with
// its expression; a table's case label goes after the check with <<.
//   EXPECT_HR(S_OK, object->method());   ASSERT_HR(hr, E_INVALIDARG) << c.name;
std::string hr_text(HRESULT hr);
::testing::AssertionResult hr_equal(const char* a_text, const char* b_text, HRESULT a, HRESULT b);
::testing::AssertionResult hr_differ(const char* a_text, const char* b_text, HRESULT a, HRESULT b);
#define EXPECT_HR(a, b) EXPECT_PRED_FORMAT2(::testing_support::hr_equal, a, b)
#define ASSERT_HR(a, b) ASSERT_PRED_FORMAT2(::testing_support::hr_equal, a, b)
#define EXPECT_HR_NE(a, b) EXPECT_PRED_FORMAT2(::testing_support::hr_differ, a, b)

// COM initialised for one test.
class com_scope {
public:
    com_scope() { EXPECT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    ~com_scope() { CoUninitialize(); }
};

}  // namespace testing_support
