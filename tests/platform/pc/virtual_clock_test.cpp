/*
 * Checks in what order a virtual clock runs its timers, what time they see, and where a run stops.
 * The tests arm the fixture's timers at absolute nanosecond times and move the clock with
 * RunUntil. They then compare the log of callbacks, written as name@time, or the deadlines still
 * pending.
 */
#include "platform/pc/virtual_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::pc {
namespace {

// The clock and the log are declared before the timers, so they outlive the callbacks that use
// them.
struct Fixture {
  VirtualClock clock;
  std::vector<std::string> ran;
  Timer a{clock, Timer::Kind::Active, [this] { return Note("a", true); }};
  Timer b{clock, Timer::Kind::Active, [this] { return Note("b", true); }};
  Timer quiet{clock, Timer::Kind::Passive, [this] { return Note("quiet", false); }};

  // The result becomes the callback's own: true from a or b counts as a change, which RunUntil
  // reports and can stop at, while false from quiet lets the run go on.
  bool Note(const std::string& name, bool changed) {
    ran.push_back(name + "@" + std::to_string(clock.now_ns()));
    return changed;
  }
};

TEST(VirtualClock, RunsTimersInDeadlineOrderAndTiesInArmingOrder) {
  Fixture f;
  f.b.Arm(200);
  f.quiet.Arm(100);
  f.a.Arm(200);
  EXPECT_TRUE(f.clock.RunUntil(500, false));
  EXPECT_EQ(f.ran, (std::vector<std::string>{"quiet@100", "b@200", "a@200"}));
  // Time goes on to the limit, though the last timer ran at 200.
  EXPECT_EQ(f.clock.now_ns(), 500u);
}

TEST(VirtualClock, StopsAfterTheFirstChangeWhenAsked) {
  Fixture f;
  f.quiet.Arm(100);
  f.a.Arm(300);
  f.b.Arm(400);
  EXPECT_TRUE(f.clock.RunUntil(1000, true));
  EXPECT_EQ(f.ran, (std::vector<std::string>{"quiet@100", "a@300"}));
  EXPECT_EQ(f.clock.now_ns(), 300u);
  EXPECT_TRUE(f.b.armed());
}

TEST(VirtualClock, PassiveTimersAreNotWorkAhead) {
  Fixture f;
  f.quiet.Arm(100);
  EXPECT_EQ(f.clock.NextDeadline(), 100u);
  EXPECT_EQ(f.clock.NextActiveDeadline(), std::nullopt);
  f.a.Arm(700);
  EXPECT_EQ(f.clock.NextActiveDeadline(), 700u);
}

TEST(VirtualClock, ReArmingReplacesTheDeadlineAndPastDeadlinesAreDueNow) {
  Fixture f;
  // With nothing armed the clock still moves to 1000, which puts the later deadline of 10 in the
  // past.
  f.clock.RunUntil(1000, false);
  f.a.Arm(5000);
  f.a.Arm(10);  // in the past: due at once, time does not go back
  EXPECT_TRUE(f.clock.RunUntil(1000, false));
  EXPECT_EQ(f.ran, (std::vector<std::string>{"a@1000"}));
  EXPECT_FALSE(f.a.armed());
}

TEST(VirtualClock, TheNextDeadlineFollowsTimersMovedLaterOrDisarmed) {
  Fixture f;
  f.a.Arm(100);
  f.b.Arm(200);
  EXPECT_EQ(f.clock.NextDeadline(), 100u);
  f.a.Arm(300);  // the earliest moves behind b
  EXPECT_EQ(f.clock.NextDeadline(), 200u);
  f.b.Disarm();
  EXPECT_EQ(f.clock.NextDeadline(), 300u);
  f.b.Arm(300);  // the same deadline as a: runs after it
  f.quiet.Arm(50);
  EXPECT_EQ(f.clock.NextDeadline(), 50u);
  EXPECT_EQ(f.clock.NextActiveDeadline(), 300u);
  f.clock.RunUntil(1000, false);
  EXPECT_EQ(f.ran, (std::vector<std::string>{"quiet@50", "a@300", "b@300"}));
  // A timer runs once per arming, so none is left pending.
  EXPECT_EQ(f.clock.NextDeadline(), std::nullopt);
}

}  // namespace
}  // namespace platform::pc
