// Tags through the installed tag service, as the module's callers use them.
#include "product_state.h"
#include "hx_com_error.h"
#include "qor_dlp.h"
#include "registry_sandbox.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using testing_support::scratch_dir;

// A well-formed block of the service's format with the given records.
std::string block(std::initializer_list<std::string> records) {
    // No records means no bytes at all, which is how a file without tags reads back.
    return records.size() == 0 ? std::string() : testing_support::tag_block(records);
}

// The caller must keep the bytes within the buffer's capacity, as nothing here checks it. The size
// has to be set separately because writing to the buffer does not change it.
void fill(QOR_dlp_tags& tags, const std::string& bytes) {
    memcpy(tags.buffer(), bytes.data(), bytes.size());
    tags.set_size(static_cast<uint32_t>(bytes.size()));
}

// Uses the stored size, since a block can contain null bytes that would end a C string early.
std::string bytes_of(const QOR_dlp_tags& tags) {
    return std::string(reinterpret_cast<const char*>(tags.buffer()), tags.size());
}

// Child role: sets a block of two records on the file named by the argument.
int set_tags_child(int argc, wchar_t** argv) {
    // A missing argument gives 3, which the parent cannot mistake for the 0 of success.
    if (argc < 1) return 3;
    // The child is a separate process and needs COM initialised for itself.
    testing_support::com_scope com;
    QOR_dlp dlp;
    QOR_dlp_tags tags;
    fill(tags, block({"class=secret", "owner=finance"}));
    // The HRESULT becomes the exit code: S_OK is the 0 the parent waits for, and S_FALSE for a
    // missing file would arrive as 1.
    return static_cast<int>(dlp.set_file_tags(argv[0], tags));
}
// A namespace-scope object, so the role is set up before main runs. Its name must equal the one
// passed to start_child.
const testing_support::child_role set_tags_role(L"set_tags", set_tags_child);

// com is declared first and so is destroyed last. A test's own QOR_dlp objects are gone before the
// fixture is, so COM is still initialised when they go.
class qor_dlp_service : public ::testing::Test {
protected:
    testing_support::com_scope com;
    scratch_dir dir;
    std::wstring file(const wchar_t* name) {
        const std::wstring path = dir / name;
        testing_support::write_file(path, std::string("content"));
        return path;
    }
};

TEST_F(qor_dlp_service, file_without_tags_and_missing_file) {
    QOR_dlp dlp;
    QOR_dlp_tags tags;
    // Old content in the buffer lets the size of 0 below prove that the call reset it.
    fill(tags, "stale");
    EXPECT_HR(S_OK, dlp.get_file_tags(file(L"plain.txt").c_str(), tags));
    EXPECT_EQ(0u, tags.size());
    // A missing file is S_FALSE and not an exception, and the tags come back empty here too.
    EXPECT_HR(S_FALSE, dlp.get_file_tags((dir / L"absent.txt").c_str(), tags));
    EXPECT_EQ(0u, tags.size());
    EXPECT_HR(S_FALSE, dlp.set_file_tags((dir / L"absent.txt").c_str(), tags));
}

TEST_F(qor_dlp_service, tags_set_by_another_process_are_read_back) {
    const std::wstring path = file(L"report.docx");
    // The quotes keep a path with blanks together as one argument of the child.
    auto child = testing_support::start_child(L"set_tags", L"\"" + path + L"\"");
    ASSERT_TRUE(child.valid());
    ASSERT_EQ(0u, testing_support::wait_child(child.get(), 60000));

    // Created only after the child has ended, so the tags must have outlived the process that set
    // them.
    QOR_dlp dlp;
    QOR_dlp_tags tags;
    ASSERT_HR(S_OK, dlp.get_file_tags(path.c_str(), tags));
    EXPECT_EQ(block({"class=secret", "owner=finance"}), bytes_of(tags));
    // The path is a file's, whatever its letter case or relative spelling.
    std::wstring upper = path;
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    ASSERT_HR(S_OK, dlp.get_file_tags(upper.c_str(), tags));
    EXPECT_EQ(block({"class=secret", "owner=finance"}), bytes_of(tags));

    // Size 0 removes them.
    QOR_dlp_tags none;
    // A new QOR_dlp_tags has size 0, and setting that is how tags are removed.
    ASSERT_HR(S_OK, dlp.set_file_tags(path.c_str(), none));
    ASSERT_HR(S_OK, dlp.get_file_tags(path.c_str(), tags));
    EXPECT_EQ(0u, tags.size());
}

TEST_F(qor_dlp_service, merge_gives_the_union_of_both_blocks) {
    QOR_dlp dlp;
    const struct {
        const char* what;
        std::string source, target, expected;
    } cases[] = {
        {"overlap", block({"a", "b"}), block({"b", "c"}), block({"b", "c", "a"})},
        {"into nothing", block({"a"}), "", block({"a"})},
        {"from nothing", "", block({"c"}), block({"c"})},
        {"both empty", "", "", ""},
        {"same", block({"x", "y"}), block({"y", "x"}), block({"y", "x"})},
    };
    for (const auto& c : cases) {
        QOR_dlp_tags source, target;
        fill(source, c.source);
        fill(target, c.target);
        // The target's records stay first in their order, and those only the source has follow: a,
        // b merged into b, c gives b, c, a. The expected blocks are compared byte by byte, so this
        // order matters.
        EXPECT_HR(S_OK, dlp.merge_file_tags(source, target)) << c.what;
        EXPECT_EQ(c.expected, bytes_of(target)) << c.what;
        EXPECT_EQ(c.source, bytes_of(source)) << c.what;
    }

    // Merged tags written to a result file come back whole.
    const std::wstring result = file(L"result.vda");
    // Separate objects, so nothing from the loop can reach the file.
    QOR_dlp_tags source, target;
    fill(source, block({"class=secret"}));
    fill(target, block({"project=apollo"}));
    ASSERT_HR(S_OK, dlp.merge_file_tags(source, target));
    ASSERT_HR(S_OK, dlp.set_file_tags(result.c_str(), target));
    QOR_dlp_tags back;
    ASSERT_HR(S_OK, dlp.get_file_tags(result.c_str(), back));
    EXPECT_EQ(block({"project=apollo", "class=secret"}), bytes_of(back));
}

TEST_F(qor_dlp_service, failing_call_of_the_service_raises_a_com_error) {
    QOR_dlp dlp;
    QOR_dlp_tags damaged, target;
    // The record claims 5 bytes and only 3 follow. The literal is split because a, b and c are hex
    // digits that \x00 would otherwise swallow, and the length of 9 keeps the null byte in.
    fill(damaged, std::string("QTB1\x05\x00" "abc", 9));  // a record that runs past the end
    try {
        // Caught by hand, not with EXPECT_THROW, because the exception's contents are examined
        // below.
        dlp.set_file_tags(file(L"x.txt").c_str(), damaged);
        ADD_FAILURE() << "no exception";
    } catch (const HX_com_error& e) {
        EXPECT_HR(E_INVALIDARG, e.error());
        // Fatal, because the next line calls through this pointer.
        ASSERT_NE(nullptr, e.error_info());
        BSTR description = nullptr;
        // GetDescription allocates the string and leaves it to the caller to free.
        ASSERT_HR(S_OK, e.error_info()->GetDescription(&description));
        EXPECT_NE(nullptr, wcsstr(description, L"damaged"));
        SysFreeString(description);
    }
    fill(target, block({"a"}));
    EXPECT_THROW(dlp.merge_file_tags(damaged, target), HX_com_error);
    EXPECT_EQ(block({"a"}), bytes_of(target)) << "target unchanged on failure";
}

// A caller that knows only the positions of the tag interface's methods (9, 10, 11).
TEST_F(qor_dlp_service, methods_at_their_published_positions) {
    vd::com_ptr<IUnknown> service;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_QOR_tag_service, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     service.put_void()));
    void* tag = nullptr;
    ASSERT_HR(S_OK, service->QueryInterface(IID_QOR_tag_service_i, &tag));
    // A COM interface pointer points to an object whose first field is the address of its method
    // table. Reading the table by index involves no declaration of the interface, so a method that
    // moved would show up here.
    auto slot = [&](int index) { return (*static_cast<void* const*const*>(tag))[index]; };
    using get_fn = HRESULT(STDMETHODCALLTYPE*)(void*, BSTR, BYTE*, DWORD*);
    using set_fn = HRESULT(STDMETHODCALLTYPE*)(void*, BSTR, const BYTE*, DWORD);
    using merge_fn = HRESULT(STDMETHODCALLTYPE*)(void*, const BYTE*, DWORD, BYTE*, DWORD*);
    // The methods take a BSTR, which carries its length in front of the text, so a plain wide
    // string would not do.
    vd::unique_bstr path(SysAllocString(file(L"raw.txt").c_str()));
    const std::string tags = block({"class=raw"}), more = block({"owner=x"});
    ASSERT_HR(S_OK, reinterpret_cast<set_fn>(slot(10))(tag, path.get(), reinterpret_cast<const BYTE*>(tags.data()),
                                                       static_cast<DWORD>(tags.size())));
    // The get method has no parameter for the buffer's size, so the caller has to provide the full
    // capacity.
    std::vector<BYTE> got(QOR_dlp_tag_capacity);
    DWORD size = 0;
    ASSERT_HR(S_OK, reinterpret_cast<get_fn>(slot(9))(tag, path.get(), got.data(), &size));
    EXPECT_EQ(tags, std::string(reinterpret_cast<const char*>(got.data()), size));
    // Here size goes in as the length of the block already in got and comes out as the length of
    // the merged one.
    ASSERT_HR(S_OK, reinterpret_cast<merge_fn>(slot(11))(tag, reinterpret_cast<const BYTE*>(more.data()),
                                                         static_cast<DWORD>(more.size()), got.data(), &size));
    EXPECT_EQ(block({"class=raw", "owner=x"}), std::string(reinterpret_cast<const char*>(got.data()), size));
    // Returns the reference QueryInterface added; a raw pointer does not do so by itself. The cast
    // holds because every COM interface begins with IUnknown's methods.
    static_cast<IUnknown*>(tag)->Release();
}

}  // namespace
