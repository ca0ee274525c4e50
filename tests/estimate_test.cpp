#include "estimate.h"

#include <gtest/gtest.h>

TEST(Clock, MinutesAndSecondsThenHours) {
  const struct {
    double seconds;
    const char* shown;
  } cases[] = {{0, "0:00"},     {59.4, "0:59"},    {59.6, "1:00"},
               {3599, "59:59"}, {3600, "1:00:00"}, {36000 + 61, "10:01:01"}};
  for (const auto& c : cases) EXPECT_EQ(Clock(c.seconds), c.shown) << c.seconds;
}

TEST(Estimate, LearnsTheRunsOwnSpeedAndNeverSaysNothingIsLeftWhileFilesRemain) {
  Estimate estimate;
  EXPECT_EQ(estimate.Rate(), 0);
  EXPECT_GE(estimate.SecondsLeft(1, 0), 1.0);
  EXPECT_EQ(estimate.SecondsLeft(0, 0), 0.0);
  // A steady run: 100 files of 1 MB each second.
  for (int second = 1; second <= 30; ++second) {
    estimate.Update(second, 100u * second, 100'000'000ull * second);
  }
  EXPECT_NEAR(estimate.Rate(), 100e6, 1e6);
  EXPECT_NEAR(estimate.SecondsLeft(1000, 1'000'000'000ull), 10.0, 1.0);
  // Many tiny files: the cost per file alone decides, and it is not zero.
  Estimate tiny;
  for (int second = 1; second <= 30; ++second) tiny.Update(second, 10'000u * second, 0);
  EXPECT_NEAR(tiny.SecondsLeft(50'000, 0), 5.0, 0.5);
  EXPECT_GE(tiny.SecondsLeft(1, 0), 1.0);
}
