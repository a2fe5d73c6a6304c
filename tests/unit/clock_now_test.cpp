// The system clock's reading, on every platform.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

#include "platform/clock.hpp"

namespace {

TEST(Clock, NowIsTheSystemTime) {
  const std::int64_t before = std::time(nullptr);
  const platform::ClockReading reading = platform::now();
  const std::int64_t after = std::time(nullptr);
  // time() may read a coarser clock that lags by up to a tick, so allow a second either way.
  EXPECT_GE(reading.seconds, before - 1);
  EXPECT_LE(reading.seconds, after + 1);
  EXPECT_GE(reading.nanos, 0);
  EXPECT_LT(reading.nanos, 1'000'000'000);
}

}  // namespace
