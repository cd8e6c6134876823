// The guard around the in-place workers: a normal return, a C++ exception and a processor fault each
// come back as a code, and the thread goes on working afterwards.
#include "hx_structured_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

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
    EXPECT_EQ(hx_structured_guard::run([&] { value = 7; }), 0u);
    EXPECT_EQ(value, 7);
}

}  // namespace
