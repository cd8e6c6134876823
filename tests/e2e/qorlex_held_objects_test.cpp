// qorlex while another process holds a named object that the module waits on. Any local process may
// hold them: holding the trace mutex used to freeze every traced call of every process, for good. Now a
// call waits a bounded time and then goes on (trace lines dropped) or fails with its own error (the core
// service's serialising mutex).
#include "product_state.h"
#include "qorlex_run.h"
#include "vd_sync.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace {

using testing_support::names_in;
using testing_support::narrow;
using testing_support::read_file;
using testing_support::volume_drive;
using testing_support::qorlex_result;
using testing_support::run_qorlex;
using testing_support::scratch_dir;
using testing_support::start_child;
using testing_support::wait_child;
using testing_support::write_file;

constexpr wchar_t k_trace_mutex[] = L"{D3D2B267-5CBA-451a-9F2E-E236A8060636}_VDA";
constexpr wchar_t k_serialising_mutex[] = L"{0743B69D-BC36-4816-8256-59E6AEE425D5}";
constexpr wchar_t k_switch_key[] = L"Software\\Halvorn\\Telvani\\Logging";

// Child: holds the local mutex named first, sets the event named second, lets go when the third is set.
int hold_mutex(int argc, wchar_t** argv) {
    if (argc < 3) return 10;
    bool owned = false;
    vd::unique_handle mutex(create_named_mutex_within(argv[0], false, 0, &owned));
    VD_event held(argv[1], false, true);
    VD_event go(argv[2], false, true);
    if (!owned || !held.set()) return 11;
    if (!go.wait(120000)) return 12;
    return ReleaseMutex(mutex.get()) ? 0 : 13;
}
const testing_support::child_role hold_role(L"hold_mutex", hold_mutex);

// Another process holding one mutex for the life of this object (or until let_go).
class holder {
public:
    explicit holder(const wchar_t* mutex) {
        const std::wstring id = std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount());
        const std::wstring held_name = L"qorlex_held_" + id, go_name = L"qorlex_go_" + id;
        held_ = std::make_unique<VD_event>(held_name.c_str(), false, true);
        go_ = std::make_unique<VD_event>(go_name.c_str(), false, true);
        child_ = start_child(L"hold_mutex", std::wstring(mutex) + L" " + held_name + L" " + go_name);
        EXPECT_TRUE(child_.valid());
        EXPECT_TRUE(held_->wait(30000)) << "the child did not take the mutex";
    }
    ~holder() { let_go(); }
    void let_go() {
        if (!child_) return;
        go_->set();
        EXPECT_EQ(0u, wait_child(child_.get(), 30000));
        child_.reset();
    }

private:
    std::unique_ptr<VD_event> held_, go_;
    vd::unique_handle child_;
};

// qorlex with the arguments while `busy` holds its mutex. A run still going after 60 s is a hang: the
// holder then lets go, so that the run can end, and the test fails.
qorlex_result run_while_held(holder& busy, const std::wstring& args) {
    qorlex_result result;
    std::atomic<bool> done{false};
    std::thread run([&] {
        result = run_qorlex(args);
        done = true;
    });
    const DWORD start = GetTickCount();
    while (!done && GetTickCount() - start < 60000) Sleep(50);
    EXPECT_TRUE(done.load()) << narrow(args) << ": still waiting after 60 s";
    busy.let_go();
    run.join();
    return result;
}

class held_objects : public ::testing::Test {
protected:
    void SetUp() override {
        vd::unique_hkey key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, k_switch_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                                 key.put(), nullptr));
        const DWORD on = 1;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetValueExW(key.get(), L"EnableUserModeTrace", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), 4));
        write_file(dir.path() + L"\\plain.txt", "plain");
    }
    void TearDown() override { RegDeleteKeyValueW(HKEY_CURRENT_USER, k_switch_key, L"EnableUserModeTrace"); }
    std::wstring plain() const { return L"\"" + dir.path() + L"\\plain.txt\""; }
    scratch_dir dir;
};

TEST_F(held_objects, a_held_trace_mutex_leaves_the_answer_as_it_is) {
    const qorlex_result free_run = run_qorlex(L"state " + plain());
    EXPECT_EQ(1u, free_run.exit_code);
    EXPECT_EQ("result: 0x00000001\nstate: 0 (not encrypted)\n", free_run.output);
    holder busy(k_trace_mutex);
    const qorlex_result held_run = run_while_held(busy, L"state " + plain());
    EXPECT_EQ(free_run.exit_code, held_run.exit_code);
    EXPECT_EQ(free_run.output, held_run.output);
}

// A decision the core service could not be asked for answers its failure, never "not protected".
TEST_F(held_objects, a_held_core_service_mutex_fails_the_core_call_with_a_time_out) {
    for (const std::wstring& command :
         {std::wstring(L"device USBSTOR\\Ven_Acme"), L"container-status \"" + dir.path() + L"\" USBSTOR\\Ven_Acme"}) {
        SCOPED_TRACE(narrow(command));
        holder busy(k_serialising_mutex);
        const qorlex_result r = run_while_held(busy, command);
        EXPECT_EQ(2u, r.exit_code);
        EXPECT_EQ("result: 0x800705B4\n", r.output.substr(0, r.output.find('\n') + 1));
    }
}

// The UTF-16 trace file of this prefix's user from byte `from` on, as narrow text.
std::string trace_since(size_t from) {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::string bytes = read_file(std::wstring(folder) + L"TraceFile.vd");
    if (bytes.size() <= from) return "";
    std::wstring text((bytes.size() - from) / 2, L'\0');
    memcpy(text.data(), bytes.data() + from, text.size() * 2);
    return narrow(text);
}

size_t trace_size() {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW((std::wstring(folder) + L"TraceFile.vd").c_str(), GetFileExInfoStandard, &data)) return 0;
    return data.nFileSizeLow & ~1u;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Whether the plain text is wiped cannot be asked while the core service is held: the file stays exactly
// as it was (still plain, nothing beside it) and the run ends after the one read that failed.
TEST_F(held_objects, a_held_core_service_mutex_leaves_a_file_to_encrypt_as_it_was) {
    ASSERT_FALSE(volume_drive().empty()) << "the protected volume is not mounted";
    const testing_support::core_store_file store(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<core_store>\r\n<policy_values>"
        "<policy name=\"preserve_file_time\" value=\"false\"/><policy name=\"use_secure_delete\" value=\"true\"/>"
        "</policy_values>\r\n<keys>\r\n<key id=\"{11111111-2222-3333-4444-555555555555}\" algorithm=\"VD12\" "
        "strength=\"256\"><name>Stored</name><secret>c2VjcmV0IG9mIHRoZSBzdG9yZWQga2V5IGluIHRoZSB0ZXN0</secret>"
        "</key>\r\n</keys>\r\n</core_store>\r\n");
    const scratch_dir volume_dir(volume_drive());
    const std::wstring file = volume_dir / L"figures.txt";
    write_file(file, "plain figures");
    const std::string stored = read_file(file + L"\uECF0");
    const std::wstring command = L"encrypt \"" + file + L"\" --key {11111111-2222-3333-4444-555555555555}";
    const size_t traced = trace_size();
    {
        holder busy(k_serialising_mutex);
        const qorlex_result r = run_while_held(busy, command);
        EXPECT_EQ(1u, r.exit_code) << r.output;
        EXPECT_EQ("result: 0x00000001\n", r.output);
    }
    EXPECT_EQ(read_file(file), "plain figures");
    EXPECT_EQ(read_file(file + L"\uECF0"), stored) << "the stored bytes are the plain ones still";
    EXPECT_EQ(names_in(volume_dir.path()), std::vector<std::wstring>{L"figures.txt"});
    const std::string trace = trace_since(traced);
    EXPECT_EQ(1u, count_of(trace, "Another process holds the core service mutex")) << "one failed read ends the run";
    EXPECT_EQ(1u, count_of(trace, "Unable to read policy preserve_file_time: 800705B4")) << trace;
    const qorlex_result after = run_qorlex(L"driver \"" + file + L"\"");
    EXPECT_EQ("result: 0x00000001\ndriver: not encrypted\n", after.output);
    // Once the service answers again, the same command encrypts (so the refusal above was the policy's).
    const qorlex_result free_run = run_qorlex(command);
    EXPECT_EQ(0u, free_run.exit_code) << free_run.output;
    EXPECT_EQ(read_file(file), "plain figures");
}

}  // namespace
