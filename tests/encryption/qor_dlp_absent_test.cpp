// Tags without the tag service: the service's class is unregistered for the length of the test (the
// suite runs alone) and registered again afterwards.
#include "product_state.h"
#include "qor_dlp.h"
#include "registry_sandbox.h"

namespace {

TEST(qor_dlp_absent, every_operation_answers_1_and_leaves_the_tags_alone) {
    testing_support::trace_capture trace;
    testing_support::com_scope com;
    testing_support::scratch_dir dir;
    const std::wstring path = dir / L"file.txt";
    testing_support::write_file(path, std::string("content"));
    testing_support::server_unregistered absent(L"QorlexTagService.dll");

    QOR_dlp dlp;
    QOR_dlp_tags tags, other;
    EXPECT_EQ(1, dlp.get_file_tags(path.c_str(), tags));
    EXPECT_EQ(0u, tags.size());
    EXPECT_EQ(1, dlp.set_file_tags(path.c_str(), tags));
    EXPECT_EQ(1, dlp.merge_file_tags(tags, other));
    EXPECT_EQ(0u, other.size());
    const std::wstring text = trace.text();
    EXPECT_NE(std::wstring::npos, text.find(L"Failed to instantiate WQTA interface.\n"));
    EXPECT_EQ(std::wstring::npos, text.find(L"QOR_dlp_impl::get_file_tags")) << "no trace without the service";
}

}  // namespace
