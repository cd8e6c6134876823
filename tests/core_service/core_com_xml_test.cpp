// Request and reply documents of the core protocol.
#include "core_store_fixture.h"
#include "hx_core_com_xml.h"
#include "hx_scrambler.h"
#include "test_support.h"
#include "vd_handle.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing_support::scrambled;

// Checks the two directions of the protocol without a running service. Requests are built with
// set_function and add_parameter, then read as plain text or in the scrambled form that is sent.
// Replies go in scrambled through read_result, and the typed getters may be used only after it
// returns true. The last test feeds many damaged replies through that same path.
TEST(core_com_xml, request_layout_with_and_without_parameters) {
    HX_core_com_xml request;
    request.set_function(L"get_policy");
    request.add_parameter(L"name", L"use_secure_delete");
    EXPECT_EQ(std::wstring(L"\xFEFF<?xml version=\"1.0\"?>\r\n"
                           L"  <function name=\"get_policy\">\r\n"
                           L"    <parameter name=\"name\">\r\n"
                           L"      <name value=\"use_secure_delete\"></name>\r\n"
                           L"    </parameter>\r\n"
                           L"  </function>\r\n"),
              request.get_document_text());

    request.set_function(L"get_keys");  // starts a new document
    EXPECT_EQ(std::wstring(L"\xFEFF<?xml version=\"1.0\"?>\r\n  <function name=\"get_keys\"></function>\r\n"),
              request.get_document_text());

    // The request on the wire is the same text scrambled.
    const std::wstring plain = request.get_document_text();
    // get_request leaves the plain document as it was, so unscrambling its result must give back
    // exactly the text saved before.
    const std::wstring wire = request.get_request();
    wchar_t* back = nullptr;
    ASSERT_HR(S_OK, HX_scrambler::unscramble(wire.c_str(), &back));
    EXPECT_EQ(plain, back);
    // The text was allocated by unscramble and has to go back through the scrambler's own release
    // function.
    HX_scrambler::free_text(back);
}

TEST(core_com_xml, replies_that_cannot_be_read) {
    HX_core_com_xml reply;
    EXPECT_FALSE(reply.read_result(nullptr));
    vd::unique_bstr plain(SysAllocString(L"<value>true</value>"));
    EXPECT_FALSE(reply.read_result(plain.get())) << "not scrambled";
    EXPECT_FALSE(reply.read_result(scrambled(L"<value>true").get())) << "does not parse";

    // The same object has just refused three replies; a failed read must not stop it from taking a
    // good one.
    ASSERT_TRUE(reply.read_result(scrambled(L"<value>x</value>").get()));
    VD_string text;
    EXPECT_TRUE(reply.get_result_string(text));
    EXPECT_TRUE(text == L"x");
    HX_encryption_keys* keys = nullptr;
    // The reply parsed, but it has no keys element. The getter reports that by returning false,
    // and the pointer stays null.
    EXPECT_FALSE(reply.get_result_keys(&keys));
    EXPECT_EQ(nullptr, keys);
}

}  // namespace

namespace {

// Every prefix of a good reply and every single-character change of it reads cleanly or fails cleanly.
TEST(core_com_xml, damaged_replies_fail_cleanly) {
    const std::wstring good =
        L"<?xml version=\"1.0\"?><keys><key id=\"{11111111-1111-1111-1111-111111111111}\" algorithm=\"VD12\" "
        L"strength=\"256\"><name>A</name><inactivity_timeout>7</inactivity_timeout><secret>AAEC</secret>"
        L"<key_context>c</key_context></key></keys><cloud_sync_folders><cloud_sync_folder><provider>P</provider>"
        L"<name>F</name><protection_level>L</protection_level><key>{1}</key></cloud_sync_folder></cloud_sync_folders>";
    // Mostly characters with a meaning in XML, so that a replacement breaks tags, attributes and
    // entities; the x damages names and values without breaking the syntax.
    const wchar_t replacements[] = {L'<', L'>', L'/', L'"', L'&', L';', L'=', L' ', L'x'};
    size_t readable = 0;
    // An ASSERT returns from this lambda only, so the loops below go on with the next text after a
    // failure.
    auto read_all = [&](const std::wstring& text) {
        HX_core_com_xml reply;
        if (!reply.read_result(scrambled(text.c_str()).get())) return;
        ++readable;
        HX_encryption_keys* keys = nullptr;
        // A damaged key may void the list, so false is acceptable here; on true the list belongs
        // to the caller.
        if (reply.get_result_keys(&keys)) delete keys;
        HX_policies* policies = nullptr;
        // Unlike the keys, the policy getters must succeed for any reply that parsed, giving an
        // empty list if nothing usable is found.
        ASSERT_TRUE(reply.get_result_cloud_sync_folder_policies(&policies));
        ASSERT_NE(nullptr, policies);
        delete policies;
        ASSERT_TRUE(reply.get_result_extension_exemption_policies(&policies));
        delete policies;
        VD_string value;
        reply.get_result_string(value);
    };
    // The bound is inclusive: n = 0 tests the empty reply and n = good.size() the intact one.
    for (size_t n = 0; n <= good.size(); ++n) read_all(good.substr(0, n));
    for (size_t i = 0; i < good.size(); ++i)
        for (wchar_t c : replacements) {
            std::wstring damaged = good;
            damaged[i] = c;
            read_all(damaged);
        }
    // Guards against a test that passes because every text was refused and no getter ever ran.
    EXPECT_GT(readable, 0u);
}

}  // namespace
