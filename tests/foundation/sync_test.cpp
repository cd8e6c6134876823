// Named mutexes and events shared by two processes, their security, the user's SID and the late-bound
// native call.
#include "test_support.h"
#include "vd_nt.h"
#include "vd_security.h"
#include "vd_sync.h"

#include <aclapi.h>

#include <string>

namespace {

using testing_support::start_child;
using testing_support::wait_child;

// The process id and tick count keep separate runs apart. Calls within one test can fall on the
// same tick, so there the given word must differ. The names contain no blanks, which lets the
// tests join several into one child command line.
std::wstring unique_name(const wchar_t* what) {
    return std::wstring(L"qorlex_test_") + what + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(GetTickCount());
}

// Child: takes the owned mutex with the plain form (waiting for as long as the parent holds it) and
// reports whether it existed.
int take_mutex(int argc, wchar_t** argv) {
    if (argc < 1) return 10;
    VD_mutex mutex(argv[0], false, true);
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (!mutex.get_handle()) return 11;
    if (!mutex.started_owned()) return 13;
    mutex.release();
    return existed ? 0 : 12;
}
const testing_support::child_role take_mutex_role(L"take_mutex", take_mutex);

// Child: holds the mutex, signals "held", and lets it go when "go" is set.
int hold_mutex(int argc, wchar_t** argv) {
    if (argc < 3) return 10;
    VD_mutex mutex(argv[0], false, true);
    VD_event held(argv[1], false, true);
    VD_event go(argv[2], false, true);
    // "held" is set only after the mutex constructor has returned, so a parent that sees the event
    // may count on the mutex being taken.
    if (!mutex.get_handle() || !held.set()) return 11;
    // The wait is bounded so that the child ends by itself if the parent fails before setting
    // "go".
    if (!go.wait(20000)) return 12;
    return mutex.release() ? 0 : 13;
}
const testing_support::child_role hold_mutex_role(L"hold_mutex", hold_mutex);

TEST(vd_mutex, an_owned_mutex_blocks_the_other_process_until_released) {
    const std::wstring name = unique_name(L"owned");
    VD_mutex mutex(name.c_str(), false, true);
    ASSERT_NE(nullptr, mutex.get_handle());
    EXPECT_EQ(L"Local\\" + name, mutex.get_name());
    vd::unique_handle child = start_child(L"take_mutex", name);
    ASSERT_TRUE(child.valid());
    EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), wait_child(child.get(), 2500)) << "the child must wait for us, with no limit";
    ASSERT_TRUE(mutex.release());
    EXPECT_EQ(0u, wait_child(child.get(), 20000));
}

// Ownership of a mutex that another process keeps is waited for only as long as the caller says; the
// object is still there (not owned), and can be owned once the holder lets go.
TEST(vd_mutex, asking_for_a_held_mutex_gives_up_at_the_bound) {
    const std::wstring name = unique_name(L"bound"), held = unique_name(L"bound_held"), go = unique_name(L"bound_go");
    VD_event held_event(held.c_str(), false, true);
    VD_event go_event(go.c_str(), false, true);
    vd::unique_handle child = start_child(L"hold_mutex", name + L" " + held + L" " + go);
    ASSERT_TRUE(child.valid());
    ASSERT_TRUE(held_event.wait(20000)) << "the child did not take the mutex";

    const DWORD start = GetTickCount();
    VD_mutex bounded(name.c_str(), false, VD_mutex::owner_wait{300});
    EXPECT_NE(nullptr, bounded.get_handle());
    EXPECT_FALSE(bounded.started_owned());
    EXPECT_GE(GetTickCount() - start, 250u) << "it waited for the holder first";
    VD_mutex at_once(name.c_str(), false, VD_mutex::owner_wait{0});  // a bound of 0: a try
    EXPECT_FALSE(at_once.started_owned());
    bool owned = true;
    vd::unique_handle raw(create_named_mutex_within(name.c_str(), false, 100, &owned));
    EXPECT_TRUE(raw.valid());
    EXPECT_FALSE(owned);
    EXPECT_FALSE(bounded.release()) << "not owned, nothing to release";

    ASSERT_TRUE(go_event.set());
    EXPECT_EQ(0u, wait_child(child.get(), 20000));
    VD_mutex after(name.c_str(), false, VD_mutex::owner_wait{5000});
    EXPECT_TRUE(after.started_owned());
    EXPECT_TRUE(after.release());
}

// Nothing hands a named object's handle down to child processes.
TEST(shared_objects, handles_are_not_inherited) {
    const std::wstring name = unique_name(L"inherit");
    VD_mutex mutex(name.c_str(), false, true);
    VD_event event(name.c_str(), true, true);
    vd::unique_handle raw(create_named_mutex((name + L"_raw").c_str(), false, false));
    for (HANDLE h : {mutex.get_handle(), event.get_handle(), raw.get()}) {
        // All bits are set beforehand, so the inherit flag reads as clear only if the call really
        // filled the value in.
        DWORD flags = 0xFFFFFFFF;
        ASSERT_TRUE(GetHandleInformation(h, &flags));
        EXPECT_EQ(0u, flags & HANDLE_FLAG_INHERIT);
    }
    EXPECT_TRUE(mutex.started_owned());
    EXPECT_TRUE(mutex.release());
}

TEST(vd_mutex, wait_or_answers_false_without_time_out_when_the_extra_handle_fires) {
    const std::wstring name = unique_name(L"held"), held = unique_name(L"held_ev"), go = unique_name(L"go_ev");
    VD_event held_event(held.c_str(), false, true);
    VD_event go_event(go.c_str(), false, true);
    vd::unique_handle child = start_child(L"hold_mutex", name + L" " + held + L" " + go);
    ASSERT_TRUE(child.valid());
    ASSERT_TRUE(held_event.wait(20000)) << "the child did not take the mutex";

    VD_mutex mutex(name.c_str(), false, false);
    ASSERT_NE(nullptr, mutex.get_handle());
    bool timed_out = true;
    // The held event is manual reset and still signalled, so it ends the wait at once while the
    // child keeps the mutex. False with timed_out cleared means the extra handle fired; false with
    // timed_out set, as in the next wait, means the time ran out.
    EXPECT_FALSE(mutex.wait_or(held_event.get_handle(), 5000, &timed_out));
    EXPECT_FALSE(timed_out);
    EXPECT_FALSE(mutex.wait(200, &timed_out));
    EXPECT_TRUE(timed_out);

    ASSERT_TRUE(go_event.set());
    EXPECT_TRUE(mutex.wait(20000, &timed_out));
    EXPECT_FALSE(timed_out);
    EXPECT_TRUE(mutex.release());
    EXPECT_EQ(0u, wait_child(child.get(), 20000));
}

TEST(vd_event, named_events_are_shared_and_unnamed_ones_are_not) {
    const std::wstring name = unique_name(L"event");
    VD_event a(name.c_str(), true, true);
    // The second object opens the same event through a handle of its own, so setting it through
    // one is seen through the other, and likewise for the reset.
    VD_event b(name.c_str(), true, true);
    EXPECT_EQ(L"Global\\" + name, a.get_name());
    ASSERT_TRUE(a.set());
    EXPECT_TRUE(b.wait(0));
    EXPECT_TRUE(b.wait(0)) << "manual reset stays signalled";
    ASSERT_TRUE(b.reset());
    EXPECT_FALSE(a.wait(0));

    VD_event auto_reset(nullptr, false, false);
    VD_event other(nullptr, false, false);
    EXPECT_EQ(nullptr, auto_reset.get_name());
    ASSERT_TRUE(auto_reset.set());
    // Events without a name are separate objects, so the signal does not reach this one.
    EXPECT_FALSE(other.wait(0));
    EXPECT_TRUE(auto_reset.wait(0));
    EXPECT_FALSE(auto_reset.wait(0)) << "auto reset";

    VD_mutex unnamed(nullptr, false, true);
    EXPECT_EQ(nullptr, unnamed.get_name());
    EXPECT_NE(nullptr, unnamed.get_handle());
    EXPECT_TRUE(unnamed.release());
    HANDLE raw = create_named_mutex(unique_name(L"raw").c_str(), false, true);
    ASSERT_NE(nullptr, raw);
    vd::unique_handle owned(raw);
    // ReleaseMutex succeeds only for the owning thread, so this proves that the mutex was created
    // already owned.
    EXPECT_TRUE(ReleaseMutex(raw));
}

// Everyone may wait on and signal a shared object, nothing more; no DACL is left null.
TEST(shared_objects, dacl_gives_everyone_only_wait_and_signal) {
    struct {
        bool mutex;
        DWORD user_rights;
    } kinds[] = {{true, SYNCHRONIZE | MUTEX_MODIFY_STATE}, {false, SYNCHRONIZE | EVENT_MODIFY_STATE}};
    for (const auto& k : kinds) {
        const std::wstring name = unique_name(L"dacl");
        // Just one of the two gets the name, so opening it below finds an object of the kind under
        // test.
        VD_mutex mutex(k.mutex ? name.c_str() : nullptr, false, false);
        VD_event event(k.mutex ? nullptr : name.c_str(), false, true);
        // A second handle with the right to read the security, opened by name.
        vd::unique_handle reader(k.mutex ? OpenMutexW(READ_CONTROL, FALSE, (L"Local\\" + name).c_str())
                                         : OpenEventW(READ_CONTROL, FALSE, (L"Local\\" + name).c_str()));
        ASSERT_TRUE(reader.valid()) << GetLastError();
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, GetSecurityInfo(reader.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                                 nullptr, &dacl, nullptr, &sd));
        // The dacl pointer points into this descriptor, so the owner must live until the loop is
        // done, and only the descriptor is freed.
        vd::unique_hlocal owned(sd);
        ASSERT_NE(nullptr, dacl) << "a null DACL lets anyone take the object over";
        BYTE everyone_buffer[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof everyone_buffer;
        ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, everyone_buffer, &size));
        bool found_everyone = false;
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* ace = nullptr;
            ASSERT_TRUE(GetAce(dacl, i, &ace));
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            ASSERT_EQ(ACCESS_ALLOWED_ACE_TYPE, allowed->Header.AceType);
            // SidStart is the first part of a SID stored inside the entry itself, so its address
            // serves as the SID pointer.
            if (EqualSid(&allowed->SidStart, everyone_buffer)) {
                found_everyone = true;
                EXPECT_EQ(k.user_rights, allowed->Mask);
                EXPECT_EQ(0u, allowed->Mask & (WRITE_DAC | WRITE_OWNER));
            }
        }
        // Without this, a list with no entry for Everyone would pass, because the rights checks in
        // the loop would never run.
        EXPECT_TRUE(found_everyone);
    }
}

TEST(system_queries, user_sid_and_native_file_query) {
    PSID sid = get_user_sid();
    ASSERT_NE(nullptr, sid);
    EXPECT_TRUE(IsValidSid(sid));
    vd::unique_handle token;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()));
    // The buffer takes the TOKEN_USER and, behind it, the SID it points to, so it must outlive the
    // comparison.
    BYTE buffer[512];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size));
    EXPECT_TRUE(EqualSid(sid, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid));
    free_user_sid(sid);

    testing_support::scratch_dir dir;
    const std::wstring path = dir / L"five.bin";
    testing_support::write_file(path, std::string("12345"));
    vd::unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file.valid());
    VD_nt nt;
    IO_STATUS_BLOCK status{};
    struct {
        LARGE_INTEGER allocation, end_of_file;
        ULONG links;
        BOOLEAN delete_pending, directory;
    } standard{};
    // The two fives are unrelated: here it selects the kind of information, whose layout the
    // struct must match, and below it is the size of the file just written. A status of 0 is
    // success.
    EXPECT_EQ(0, nt.query_information_file(file.get(), &status, &standard, sizeof standard, 5));
    EXPECT_EQ(5, standard.end_of_file.QuadPart);
    FARPROC slot = nullptr;
    // A name the library does not export gives null, which the caller has to check before using
    // the pointer.
    EXPECT_EQ(nullptr, nt.get_proc("NoSuchEntryPoint", &slot));
}

}  // namespace
