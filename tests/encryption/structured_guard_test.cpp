// The guard around the in-place workers: a normal return, a C++ exception and a processor fault each
// come back as a code, and the thread goes on working afterwards.
#include "hx_structured_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

__attribute__((noinline)) void fault_below(int depth) {
    const std::string held(64, 'y');
    if (depth > 0) {
        fault_below(depth - 1);
        return;
    }
    volatile int* nowhere = nullptr;
    *nowhere = static_cast<int>(held.size());
}

TEST(structured_guard, returns_faults_and_exceptions_as_codes) {
    int value = 0;
    EXPECT_EQ(hx_structured_guard::run([&] { value = 42; }), 0u);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(hx_structured_guard::run([] { throw std::runtime_error("tag service failed"); }),
              hx_structured_guard::cxx_exception_code);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(hx_structured_guard::run([] {
                      volatile int* nowhere = nullptr;
                      *nowhere = 1;
                  }),
                  static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    }
    EXPECT_EQ(hx_structured_guard::run([] { RaiseException(0xE0000123, 0, 0, nullptr); }), 0xE0000123u);
    // A fault below frames that own objects with destructors, as in the workers.
    EXPECT_EQ(hx_structured_guard::run([] {
                  const std::string owned(100, 'x');
                  std::vector<std::string> more{owned, owned};
                  fault_below(static_cast<int>(more.size()));
              }),
              static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(hx_structured_guard::run([&] { value = 7; }), 0u);
    EXPECT_EQ(value, 7);
}

}  // namespace
