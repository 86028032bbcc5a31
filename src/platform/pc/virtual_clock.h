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
#include <utility>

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
  std::optional<uint64_t> NextActiveDeadline() const {
    const uint64_t due = ActiveDueFrom();
    if (due == kNever) return std::nullopt;
    return due;
  }
  // A deadline that never comes: what ActiveDueFrom answers with no active timer armed.
  static constexpr uint64_t kNever = UINT64_MAX;
  // NextActiveDeadline as a plain number, for the busy-wait round that asks it every time.
  inline uint64_t ActiveDueFrom() const;

  // Lets ns pass: RunUntil(now_ns() + ns, false) as an add and a compare when nothing falls due.
  void Advance(uint64_t ns) {
    const uint64_t until_ns = now_ns_ + ns;
    if (until_ns < due_from_ns_) {
      now_ns_ = until_ns;
      return;
    }
    RunDue(until_ns, /*stop_on_change=*/false);
  }

  // Advance(ns) when nothing falls due meanwhile (true); else the clock is left as it is.
  bool AdvanceIfQuiet(uint64_t ns) {
    const uint64_t until_ns = now_ns_ + ns;
    if (until_ns >= due_from_ns_) return false;
    now_ns_ = until_ns;
    return true;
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
  // Puts an armed timer in its place in the queue: after every timer due at the same time or
  // earlier, since it was armed last.
  inline void Insert(Timer* timer);
  inline void Remove(Timer* timer);
  bool RunDue(uint64_t until_ns, bool stop_on_change);

  uint64_t now_ns_ = 0;
  // The armed timers in the order they run, linked through the timers; a device has a few
  // timers at most, and arming one mostly puts it near the front.
  Timer* first_ = nullptr;
  // The first timer's deadline (kNever: none armed): nothing is due before it.
  uint64_t due_from_ns_ = kNever;
};

class Timer {
 public:
  enum class Kind { Active, Passive };
  // The action returns true when it changed state the CPU can observe.
  using Action = std::function<bool()>;

  Timer(VirtualClock& clock, Kind kind, Action action)
      : clock_(clock), kind_(kind), action_(std::move(action)) {}
  ~Timer() { Disarm(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Sets the one pending deadline, replacing any earlier one. A deadline in the past is due now;
  // VirtualClock::kNever is never counted as a deadline ahead.
  void Arm(uint64_t deadline_ns) {
    if (armed_) clock_.Remove(this);
    deadline_ns_ = deadline_ns;
    clock_.Insert(this);
  }
  void Disarm() {
    if (armed_) clock_.Remove(this);
  }
  bool armed() const { return armed_; }
  uint64_t deadline_ns() const { return deadline_ns_; }

 private:
  friend class VirtualClock;
  VirtualClock& clock_;
  Kind kind_;
  Action action_;
  bool armed_ = false;
  uint64_t deadline_ns_ = 0;
  // The queue's links while armed: the next timer to run, and the pointer that points here.
  Timer* next_ = nullptr;
  Timer** link_ = nullptr;
};

uint64_t VirtualClock::ActiveDueFrom() const {
  for (const Timer* t = first_; t != nullptr; t = t->next_) {
    if (t->kind_ == Timer::Kind::Active) return t->deadline_ns_;
  }
  return kNever;
}

void VirtualClock::Insert(Timer* timer) {
  Timer** link = &first_;
  while (*link != nullptr && (*link)->deadline_ns_ <= timer->deadline_ns_)
    link = &(*link)->next_;
  timer->next_ = *link;
  timer->link_ = link;
  if (timer->next_ != nullptr) timer->next_->link_ = &timer->next_;
  *link = timer;
  timer->armed_ = true;
  due_from_ns_ = first_->deadline_ns_;
}

void VirtualClock::Remove(Timer* timer) {
  *timer->link_ = timer->next_;
  if (timer->next_ != nullptr) timer->next_->link_ = timer->link_;
  timer->armed_ = false;
  due_from_ns_ = first_ != nullptr ? first_->deadline_ns_ : kNever;
}

}  // namespace platform::pc
