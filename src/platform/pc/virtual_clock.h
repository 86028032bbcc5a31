// The emulated PC's time base. Nothing here reads the host clock: time moves only when the
// machine lets it (a port access costs a little, a busy-wait step lets the next device event
// come), so the same inputs give the same sequence of events at the same virtual times.
//
// Devices own Timers. A timer has at most one pending deadline; when the clock reaches it the
// timer's action runs and says whether it changed anything the CPU can see (a byte arrived, a
// transmission ended, a modem line moved). Timers that only look at the line for news are
// "passive": an idle machine does not count them as work it is waiting for.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace platform::pc {

inline constexpr uint64_t kNanosPerMicro = 1000;
inline constexpr uint64_t kNanosPerMilli = 1000 * kNanosPerMicro;
inline constexpr uint64_t kNanosPerSecond = 1000 * kNanosPerMilli;

class Timer;

class VirtualClock {
 public:
  VirtualClock() = default;
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  uint64_t now_ns() const { return now_ns_; }
  uint64_t now_us() const { return now_ns_ / kNanosPerMicro; }

  // The earliest pending deadline, of any timer or of active timers only.
  std::optional<uint64_t> NextDeadline() const;
  std::optional<uint64_t> NextActiveDeadline() const;

  // Lets ns pass: RunUntil(now_ns() + ns, false) as an add and a compare when nothing falls due.
  void Advance(uint64_t ns) {
    const uint64_t until_ns = now_ns_ + ns;
    if (until_ns < due_from_ns_) {
      now_ns_ = until_ns;
      return;
    }
    RunDue(until_ns, /*stop_on_change=*/false);
  }

  // Runs every timer due at or before until_ns, in deadline order (timers due at the same
  // time in the order they were armed), and leaves the clock at until_ns. With
  // stop_on_change, stops right after the first action that changed something and leaves the
  // clock at that action's deadline. Returns whether any action changed something.
  bool RunUntil(uint64_t until_ns, bool stop_on_change) {
    // Most calls (every port access) find nothing due.
    if (until_ns < due_from_ns_) {
      if (now_ns_ < until_ns) now_ns_ = until_ns;
      return false;
    }
    return RunDue(until_ns, stop_on_change);
  }

 private:
  friend class Timer;
  void List(Timer* timer) { armed_timers_.push_back(timer); }
  void Unlist(Timer* timer);
  // The armed timer that runs first (nullptr: none), or the first active one.
  Timer* Earliest() const {
    if (!earliest_known_) FindEarliest();
    return earliest_;
  }
  Timer* EarliestActive() const;
  void FindEarliest() const;
  // Looks through every armed timer (active ones only, if asked) for the one that runs first.
  Timer* Scan(bool active_only) const;
  // The earlier deadline, and for the same deadline the timer armed first.
  static bool RunsBefore(const Timer& a, const Timer& b);
  bool RunDue(uint64_t until_ns, bool stop_on_change);
  inline void Armed(Timer* timer, uint64_t deadline_ns);
  // A timer's deadline went away or moved later: the earliest must be looked for again.
  void Withdrawn(const Timer* timer) {
    if (timer == earliest_) earliest_known_ = false;
  }

  uint64_t now_ns_ = 0;
  uint64_t next_sequence_ = 0;  // orders timers armed for the same deadline
  // The timers with a pending deadline, in no order; while its action runs, a timer stays
  // listed (disarmed), since most actions arm their own timer again.
  std::vector<Timer*> armed_timers_;
  // No armed timer is due before this: at most the earliest deadline (arming lowers it,
  // disarming leaves it), made exact again whenever RunDue looks at the timers.
  uint64_t due_from_ns_ = UINT64_MAX;
  // The earliest armed timer, kept while known, so that the usual questions (what is due, what
  // comes next) do not look through every timer.
  mutable Timer* earliest_ = nullptr;
  mutable bool earliest_known_ = true;
};

class Timer {
 public:
  enum class Kind { Active, Passive };
  // The action returns true when it changed state the CPU can observe.
  using Action = std::function<bool()>;

  Timer(VirtualClock& clock, Kind kind, Action action);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Sets the one pending deadline, replacing any earlier one. A deadline in the past is due now.
  void Arm(uint64_t deadline_ns);
  void Disarm();
  bool armed() const { return armed_; }
  uint64_t deadline_ns() const { return deadline_ns_; }

 private:
  friend class VirtualClock;
  VirtualClock& clock_;
  Kind kind_;
  Action action_;
  bool armed_ = false;
  bool listed_ = false;  // in the clock's armed_timers_
  uint64_t deadline_ns_ = 0;
  uint64_t sequence_ = 0;
};

inline bool VirtualClock::RunsBefore(const Timer& a, const Timer& b) {
  return a.deadline_ns_ < b.deadline_ns_ ||
         (a.deadline_ns_ == b.deadline_ns_ && a.sequence_ < b.sequence_);
}

void VirtualClock::Armed(Timer* timer, uint64_t deadline_ns) {
  if (deadline_ns < due_from_ns_) due_from_ns_ = deadline_ns;
  if (!earliest_known_) return;
  if (timer == earliest_) {
    // Moved: earlier keeps it first, later may let another timer come first.
    earliest_known_ = false;
  } else if (earliest_ == nullptr || deadline_ns < earliest_->deadline_ns_) {
    // A timer armed for the same time as the earliest comes after it.
    earliest_ = timer;
  }
}

}  // namespace platform::pc
