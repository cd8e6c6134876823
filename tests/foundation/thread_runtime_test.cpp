// Thread-local variables and function-local statics through the product's own runtime pieces: each
// thread sees its own copy, starting from the initial value, aligned as declared; exceptions (whose state
// is thread-local) work on many threads at once; a function-local static is made exactly once however
// many threads race for it.
#include "vd_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

thread_local int t_counter = 42;
struct alignas(64) wide {
    char bytes[100];
};
thread_local wide t_wide{};

std::atomic<int> g_made{0};
struct made_once {
    made_once() {
        ++g_made;
        Sleep(50);  // long enough for the other threads to arrive meanwhile
    }
    int value = 7;
};
int shared_static() {
    static made_once once;
    return once.value;
}

// Runs `body` on `count` threads at once; the number of threads on which it returned true.
template <typename F>
int on_threads(int count, F body) {
    std::atomic<int> good{0};
    std::vector<std::unique_ptr<vd::worker_thread>> threads;
    for (int i = 0; i < count; ++i) {
        threads.push_back(std::make_unique<vd::worker_thread>([&, i] {
            if (body(i)) ++good;
        }));
        EXPECT_TRUE(threads.back()->started());
    }
    for (auto& t : threads) t->join();
    return good.load();
}

TEST(thread_runtime, thread_locals_are_per_thread_from_their_initial_value) {
    t_counter = 1;
    const int good = on_threads(16, [](int i) {
        if (t_counter != 42) return false;
        if (reinterpret_cast<std::uintptr_t>(&t_wide) % 64 != 0) return false;
        for (char c : t_wide.bytes)
            if (c != 0) return false;
        t_counter = 1000 + i;
        t_wide.bytes[0] = static_cast<char>(i);
        Sleep(20);
        return t_counter == 1000 + i && t_wide.bytes[0] == static_cast<char>(i);
    });
    EXPECT_EQ(16, good);
    EXPECT_EQ(1, t_counter) << "the other threads did not touch this one's copy";
}

TEST(thread_runtime, exceptions_on_many_threads_at_once) {
    const int good = on_threads(32, [](int i) {
        int caught = 0;
        for (int round = 0; round < 200; ++round) {
            try {
                try {
                    throw std::runtime_error("inner");
                } catch (const std::runtime_error&) {
                    throw i;  // a second exception while the first is being handled
                }
            } catch (int which) {
                if (which == i && std::uncaught_exceptions() == 0) ++caught;
            }
        }
        return caught == 200;
    });
    EXPECT_EQ(32, good);
}

TEST(thread_runtime, a_function_local_static_is_made_once) {
    const int good = on_threads(12, [](int) { return shared_static() == 7; });
    EXPECT_EQ(12, good);
    EXPECT_EQ(1, g_made.load());
}

}  // namespace
