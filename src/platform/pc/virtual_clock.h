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

  // Runs every timer due at or before until_ns, in deadline order (timers due at the same
  // time in the order they were armed), and leaves the clock at until_ns. With
  // stop_on_change, stops right after the first action that changed something and leaves the
  // clock at that action's deadline. Returns whether any action changed something.
  bool RunUntil(uint64_t until_ns, bool stop_on_change);

 private:
  friend class Timer;
  void Add(Timer* timer);
  void Remove(Timer* timer);
  Timer* Earliest(bool active_only) const;

  uint64_t now_ns_ = 0;
  uint64_t next_sequence_ = 0;  // orders timers armed for the same deadline
  std::vector<Timer*> timers_;  // every live timer, armed or not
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
  void Disarm() { armed_ = false; }
  bool armed() const { return armed_; }
  uint64_t deadline_ns() const { return deadline_ns_; }

 private:
  friend class VirtualClock;
  VirtualClock& clock_;
  Kind kind_;
  Action action_;
  bool armed_ = false;
  uint64_t deadline_ns_ = 0;
  uint64_t sequence_ = 0;
};

}  // namespace platform::pc
