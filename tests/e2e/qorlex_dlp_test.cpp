// The installed qorlex.exe driving HxAutomationDlp. The child inherits this process's environment, and
// with it the core store named by QORLEX_CORE_STORE.
#include "product_state.h"
#include "qorlex_run.h"

#include <string>

using testing_support::narrow;
using testing_support::run_qorlex;
using run_result = testing_support::qorlex_result;

namespace {

// Runs the client's dlp subcommands against a core store written by the test and compares the exit
// status and the start of the output. The store is rewritten between runs, and each run is a new
// process, so it meets the content written last. Exit status 0 means found, 1 not found, and 2 a
// usage error or a failed call.
TEST(qorlex_dlp, answers_and_exit_status) {
    const testing_support::core_store_file store;
    const std::string keys =
        "<keys><key id=\"{6B1A3C55-0D4E-4F21-9A77-1C2B3D4E5F60}\" algorithm=\"VD12\" strength=\"256\">"
        "<name>Finance</name></key></keys>";
    auto write_store = [&](const std::string& body) {
        store.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><core_store>" + body + "</core_store>");
    };
    write_store(keys);
    // The store spells the name Finance, so asking for FINANCE shows that case is ignored. The
    // failed search names the store's one key as the last examined.
    const struct {
        const wchar_t* args;
        DWORD exit_code;
        const char* output;
    } cases[] = {
        {L"dlp key-guid FINANCE", 0, "result: 0x00000000\nkey: {6B1A3C55-0D4E-4F21-9A77-1C2B3D4E5F60}\n"},
        {L"dlp key-guid \"No Such Key\"", 1,
         "result: 0x00000001\nfound: no\nlast examined key: {6B1A3C55-0D4E-4F21-9A77-1C2B3D4E5F60}\n"},
        {L"dlp container-name", 0, "result: 0x00000000\nname: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.args));
        const run_result r = run_qorlex(c.args);
        EXPECT_EQ(c.exit_code, r.exit_code);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; the container name after "name: " is left open.
        EXPECT_EQ(0u, r.output.rfind(c.output, 0)) << r.output;
    }
    EXPECT_EQ(2u, run_qorlex(L"dlp key-guid").exit_code);  // no name: usage error

    // The key is still in the store, so the exit status 2 comes from the injected get_keys failure
    // and not from a failed search.
    write_store(keys + "<inject><fail function=\"get_keys\" hresult=\"0x80004005\"/></inject>");
    const run_result failed = run_qorlex(L"dlp key-guid Finance");
    EXPECT_EQ(2u, failed.exit_code);
    EXPECT_EQ(0u, failed.output.rfind("result: 0x80004005\n", 0)) << failed.output;
}

}  // namespace
