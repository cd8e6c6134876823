// qorlex state, path-state, rm-state, marker, container-status, device and driver through the installed
// client: the result line, the out values the module wrote, and the exit status.
#include "product_state.h"
#include "qorlex_run.h"

#include <string>

namespace {

using testing_support::narrow;
using testing_support::run_qorlex;
using testing_support::scratch_dir;
using testing_support::write_file;

// Runs the client's state commands on a few small files and device names and compares the whole
// output and the exit status with fixed texts. This helper gives the bytes of a wide string, since
// the key store file has to be UTF-16 on disk. The files and the core store are set up first, a
// table of commands then runs against them, and last the store is replaced by one that makes a
// policy call fail. Exit status 0 goes with result 0, 1 with a result such as 1 or 2, and 2 with a
// usage error or a failure HRESULT.
std::string utf16(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

TEST(qorlex_state, output_lines_and_exit_status) {
    scratch_dir dir;
    // Removable media control is on with the default local key, and Ven_Trusted is exempted. The
    // device rows rest on this: Ven_Acme is to be encrypted, while Ven_Trusted&Prod_X is not,
    // although the exemption gives just the first part of its name.
    const testing_support::core_store_file store(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><core_store><policy_values>"
                                  "<policy name=\"enable_removable_media_control\" value=\"true\"/>"
                                  "<policy name=\"removable_media_key\" value=\"default_local_key\"/></policy_values>"
                                  "<policy_document><policies><stick_exemptions><device_id>Ven_Trusted</device_id>"
                                  "</stick_exemptions></policies></policy_document></core_store>"));
    write_file(dir / L"plain.txt", "plain");
    // The leading 0xFEFF is the byte order mark, stored as the bytes FF FE.
    write_file(dir / L"keys.xml", utf16(L"\xFEFF<?xml version=\"1.0\"?>\r\n<KeyStore>\r\n</KeyStore>\r\n"));
    write_file(dir / L".hxkey", std::string("KeyUid:{6B1A3C55-0D4E-4F21-9A77-1C2B3D4E5F60}\r\n\x1A"));
    // The opening quote is part of this prefix and each row adds the closing one. The
    // container-status row quotes the folder itself, without a trailing backslash, because a
    // backslash before the closing quote would escape it on a Windows command line.
    const std::wstring d = L"\"" + dir.path() + L"\\";
    const struct {
        std::wstring args;
        DWORD exit_code;
        const char* output;
    } cases[] = {
        {L"state " + d + L"plain.txt\"", 1, "result: 0x00000001\nstate: 0 (not encrypted)\n"},
        {L"state " + d + L"keys.xml\" --handle", 0, "result: 0x00000000\nstate: 4 (encrypted key store)\n"},
        {L"state " + d + L"keys.xml\" --no-key", 0, "result: 0x00000000\nstate: 4 (encrypted key store)\n"},
        {L"state " + d + L"missing.txt\"", 1, "result: 0x00000002\nfile: does not exist\n"},
        {L"path-state " + d + L"not\\yet.txt\"", 1, "result: 0x00000001\nstate: 0 (not encrypted)\n"},
        {L"rm-state " + d + L"plain.txt\"", 1, "result: 0x00000001\nstate: 0 (not encrypted)\n"},
        {L"marker " + d + L".hxkey\"", 0, "result: 0x00000000\nmarker: names a key or turns encryption off\n"},
        {L"marker " + d + L"plain.txt\"", 1, "result: 0x00000001\nmarker: no\n"},
        {L"container-status \"" + dir.path() + L"\" USBSTOR\\Ven_Acme", 0, "result: 0x00000000\nstatus: 1 (to be encrypted)\n"},
        {L"device USBSTOR\\Ven_Trusted&Prod_X", 1, "result: 0x00000001\ndevice: not to be encrypted\n"},
        {L"device USBSTOR\\Ven_Acme", 0, "result: 0x00000000\ndevice: to be encrypted\n"},
        {L"driver " + d + L"plain.txt\"", 1, "result: 0x00000001\ndriver: not encrypted\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.args));
        const auto r = run_qorlex(c.args);
        EXPECT_EQ(c.exit_code, r.exit_code);
        // The whole text must match, so an extra line fails the case too.
        EXPECT_EQ(c.output, r.output);
    }
    // Missing arguments are usage errors.
    for (const wchar_t* args : {L"state", L"container-status C:\\", L"device", L"marker a b"})
        EXPECT_EQ(2u, run_qorlex(args).exit_code) << narrow(args);
    // A failing core service: its HRESULT and exit status 2.
    store.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><core_store><inject>"
                "<fail function=\"get_policy\" hresult=\"0x80070005\"/></inject></core_store>");
    const auto failed = run_qorlex(L"device USBSTOR\\Ven_Acme");
    EXPECT_EQ(2u, failed.exit_code);
    EXPECT_EQ("result: 0x80070005\n", failed.output);
}

}  // namespace
