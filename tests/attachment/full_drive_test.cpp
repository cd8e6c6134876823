// Extracting onto a drive too small for the file (drive F:, a 6 MiB file system the suite's fixture
// mounts): the call fails with E_FAIL, the host lives on, and nothing is left on the drive.
#include "attachment_fixture.h"
#include "hx_identifiers.h"


using namespace attachment_testing;
using testing_support::scratch_dir;

namespace {

constexpr wchar_t k_small_drive[] = L"F:\\";

ULONGLONG free_bytes(const wchar_t* root) {
    ULARGE_INTEGER available{};
    return GetDiskFreeSpaceExW(root, &available, nullptr, nullptr) ? available.QuadPart : 0;
}

}  // namespace

TEST(attachment_full_drive, extraction_onto_a_full_drive_fails_cleanly) {
    if (GetFileAttributesW(k_small_drive) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no small drive F: (mounting its file system needs root)";
    testing_support::com_scope com;
    core_store store;
    vd::com_ptr<HX_automation_ex5_i> automation;
    ASSERT_HR(CoCreateInstance(CLSID_HxAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_HX_automation_ex5_i,
                               automation.put_void()),
              S_OK);
    scratch_dir dir;
    const ULONGLONG room = free_bytes(k_small_drive);
    ASSERT_GT(room, 1u << 20);
    ASSERT_LT(room, 8u << 20);
    ASSERT_TRUE(list_folder(k_small_drive).empty());

    // Random bytes do not compress: the attachment is small enough for C:, its content is not for F:.
    const std::string big = random_content(8u << 20, 7), small = random_content(64u << 10, 8);
    testing_support::write_file(dir / L"big.bin", big);
    testing_support::write_file(dir / L"small.bin", small);
    BSTR name = nullptr;
    ASSERT_HR(automation->create_attachment((dir / L"big.bin").c_str(), dir.path().c_str(), &k1, &name), S_OK);
    SysFreeString(name);
    ASSERT_HR(automation->create_attachment((dir / L"small.bin").c_str(), dir.path().c_str(), &k1, &name), S_OK);
    SysFreeString(name);

    BSTR written = nullptr;
    EXPECT_HR(automation->extract_attachment((dir / L"big.vda").c_str(), k_small_drive, &written), E_FAIL);
    EXPECT_EQ(written, nullptr);
    EXPECT_TRUE(list_folder(k_small_drive).empty()) << "a failed extraction leaves nothing";
    EXPECT_EQ(free_bytes(k_small_drive), room);

    // The drive and the host are as before: a file that fits is extracted whole.
    ASSERT_HR(automation->extract_attachment((dir / L"small.vda").c_str(), k_small_drive, &written), S_OK);
    EXPECT_STREQ(written, L"F:\\small.bin");
    SysFreeString(written);
    EXPECT_TRUE(testing_support::read_file(L"F:\\small.bin") == small);
    DeleteFileW(L"F:\\small.bin");
}
