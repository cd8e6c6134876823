// The session-wide mutexes of user mode. The single-instance check: a per-user core that runs at the
// other elevation refuses the call; one that runs at this elevation lets it through (another process
// plays the running core by holding its mutex). And the serialising mutex: a user-mode call waits, for a
// bounded time, while another process holds it. The names are fixed per user and session, so this suite
// runs alone.
#include "core_store_fixture.h"
#include "hx_core_com.h"
#include "vd_security.h"
#include "vd_sync.h"

#include <gtest/gtest.h>

#include <vector>

#include <atomic>
#include <thread>

namespace {

std::wstring user_core_mutex() {
    PSID sid = get_user_sid();
    EXPECT_NE(nullptr, sid);
    wchar_t* text = nullptr;
    EXPECT_TRUE(ConvertSidToStringSidW(sid, &text));
    free_user_sid(sid);
    std::wstring name = std::wstring(L"{580692B7-AE27-4731-B54B-678785CB0C90}") + text;
    LocalFree(text);
    return name;
}

bool elevated() {
    vd::unique_handle token;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()) &&
           GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated;
}

// Child: holds the mutex named first, sets the event named second, and waits for the third (30 s at
// most).
int hold_core_mutex(int argc, wchar_t** argv) {
    if (argc < 3) return 10;
    VD_mutex mutex(argv[0], false, true);
    VD_event held(argv[1], false, true);
    VD_event go(argv[2], false, true);
    if (!mutex.get_handle() || !held.set()) return 11;
    if (!go.wait(30000)) return 12;
    return mutex.release() ? 0 : 13;
}
const testing_support::child_role hold_role(L"hold_core_mutex", hold_core_mutex);

// A running core, played by a child process holding one mutex for the life of this object.
class running_core {
public:
    explicit running_core(const std::wstring& mutex) {
        const std::wstring id = std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount());
        held_name_ = L"qorlex_core_held_" + id;
        go_name_ = L"qorlex_core_go_" + id;
        held_ = std::make_unique<VD_event>(held_name_.c_str(), false, true);
        go_ = std::make_unique<VD_event>(go_name_.c_str(), false, true);
        child_ = testing_support::start_child(L"hold_core_mutex", mutex + L" " + held_name_ + L" " + go_name_);
        EXPECT_TRUE(child_.valid());
        EXPECT_TRUE(held_->wait(30000)) << "the child did not take the mutex";
    }
    ~running_core() {
        go_->set();
        EXPECT_EQ(0u, testing_support::wait_child(child_.get(), 30000));
    }

private:
    std::wstring held_name_, go_name_;
    std::unique_ptr<VD_event> held_, go_;
    vd::unique_handle child_;
};

using single_instance = core_store_fixture;

TEST_F(single_instance, a_core_at_the_other_elevation_refuses_the_call) {
    HX_core_com core(0);
    BOOL flag = 7;
    {
        running_core other(user_core_mutex());
        EXPECT_EQ(static_cast<HRESULT>(0x80080005), core.get_policy_value(L"shouting", &flag));
        EXPECT_EQ(7, flag);
        unsigned char bytes[32];
        EXPECT_HR(S_OK, HX_core_com(1).get_random_number(bytes)) << "service mode makes no check";
    }
    EXPECT_HR(S_OK, core.get_policy_value(L"shouting", &flag)) << "allowed again once that core ends";
    EXPECT_TRUE(flag);
}

TEST_F(single_instance, a_core_at_this_elevation_passes_the_check) {
    const std::wstring base = user_core_mutex();
    running_core same(base + (elevated() ? L"1" : L"0"));
    HX_core_com core(0);
    BOOL flag = FALSE;
    EXPECT_HR(S_OK, core.get_policy_value(L"shouting", &flag));
    EXPECT_TRUE(flag);
    // Also when that core holds its plain mutex as well, as a real one does.
    running_core plain(base);
    EXPECT_HR(S_OK, core.get_policy_value(L"shouting", &flag));
}

TEST_F(single_instance, concurrent_clients_never_take_each_other_for_a_core) {
    // Each check takes the per-user mutexes for a moment; callers on other threads (as in other
    // processes) must not read that as a core running at the other elevation.
    std::atomic<int> refused{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&refused] {
            for (int i = 0; i < 50; ++i) {
                BOOL flag = FALSE;
                if (HX_core_com(0).get_policy_value(L"shouting", &flag) == static_cast<HRESULT>(0x80080005))
                    ++refused;
            }
        });
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(0, refused.load());
}

TEST_F(single_instance, user_mode_calls_wait_a_bounded_time_for_the_serialising_mutex) {
    const wchar_t* serialiser = L"{0743B69D-BC36-4816-8256-59E6AEE425D5}";
    std::atomic<HRESULT> result{E_PENDING};
    auto busy = std::make_unique<running_core>(serialiser);
    std::thread caller([&result] {
        HX_core_com core(0);
        BOOL flag = FALSE;
        result = core.get_policy_value(L"shouting", &flag);
    });
    Sleep(500);
    EXPECT_HR(E_PENDING, result.load()) << "the call must wait while another process holds the mutex";
    busy.reset();  // the holder lets go
    caller.join();
    EXPECT_HR(S_OK, result.load());

    // A holder that keeps it: the call gives up with its own error, the out value untouched, and the
    // next call after the holder went succeeds.
    {
        running_core keeps(serialiser);
        HX_core_com core(0);
        BOOL flag = 7;
        const DWORD start = GetTickCount();
        EXPECT_EQ(HX_core_com::busy, core.get_policy_value(L"shouting", &flag));
        EXPECT_GE(GetTickCount() - start, 5000u) << "a busy session is waited for a while first";
        EXPECT_EQ(7, flag);
        // Service mode is not serialised.
        unsigned char bytes[32];
        EXPECT_HR(S_OK, HX_core_com(1).get_random_number(bytes));
    }
    BOOL flag = FALSE;
    EXPECT_HR(S_OK, HX_core_com(0).get_policy_value(L"shouting", &flag));
}

}  // namespace
