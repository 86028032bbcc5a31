#include <gtest/gtest.h>

#include "platform/host/signals.h"

namespace {

using platform::host::SlicePacer;
using std::chrono::milliseconds;

// The slices a door releases while it draws status lines: none passed on in the first tick (a
// short restore), then one a tick however many come.
TEST(SlicePacer, PassesOnAtMostOneSliceATickFromTheStart) {
  const SlicePacer::Clock::time_point start{};
  SlicePacer pacer(start);
  EXPECT_FALSE(pacer.PassOn(start));
  EXPECT_FALSE(pacer.PassOn(start + milliseconds(2)));
  EXPECT_FALSE(pacer.PassOn(start + SlicePacer::kTick - milliseconds(1)));
  EXPECT_TRUE(pacer.PassOn(start + SlicePacer::kTick));
  EXPECT_FALSE(pacer.PassOn(start + SlicePacer::kTick + milliseconds(30)));
  EXPECT_TRUE(pacer.PassOn(start + SlicePacer::kTick * 2 + milliseconds(1)));
  // A door idle for a long while passes the next one on at once, and counts from there.
  const auto later = start + milliseconds(5000);
  EXPECT_TRUE(pacer.PassOn(later));
  EXPECT_FALSE(pacer.PassOn(later + milliseconds(10)));
}

}  // namespace
