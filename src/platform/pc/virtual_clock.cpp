#include "platform/pc/virtual_clock.h"

#include <algorithm>

namespace platform::pc {

void VirtualClock::Add(Timer* timer) {
  timers_.push_back(timer);
}

void VirtualClock::Remove(Timer* timer) {
  timers_.erase(std::remove(timers_.begin(), timers_.end(), timer), timers_.end());
}

Timer* VirtualClock::Earliest(bool active_only) const {
  Timer* best = nullptr;
  for (Timer* t : timers_) {
    if (!t->armed_ || (active_only && t->kind_ != Timer::Kind::Active)) continue;
    if (best == nullptr || t->deadline_ns_ < best->deadline_ns_ ||
        (t->deadline_ns_ == best->deadline_ns_ && t->sequence_ < best->sequence_)) {
      best = t;
    }
  }
  return best;
}

std::optional<uint64_t> VirtualClock::NextDeadline() const {
  const Timer* t = Earliest(false);
  if (t == nullptr) return std::nullopt;
  return t->deadline_ns_;
}

std::optional<uint64_t> VirtualClock::NextActiveDeadline() const {
  const Timer* t = Earliest(true);
  if (t == nullptr) return std::nullopt;
  return t->deadline_ns_;
}

bool VirtualClock::RunUntil(uint64_t until_ns, bool stop_on_change) {
  bool changed = false;
  for (;;) {
    Timer* t = Earliest(false);
    if (t == nullptr || t->deadline_ns_ > until_ns) break;
    now_ns_ = std::max(now_ns_, t->deadline_ns_);
    t->armed_ = false;
    // The action may re-arm its own timer or others; Earliest() is asked afresh each round.
    const bool this_changed = t->action_();
    changed = changed || this_changed;
    if (this_changed && stop_on_change) return true;
  }
  now_ns_ = std::max(now_ns_, until_ns);
  return changed;
}

Timer::Timer(VirtualClock& clock, Kind kind, Action action)
    : clock_(clock), kind_(kind), action_(std::move(action)) {
  clock_.Add(this);
}

Timer::~Timer() {
  clock_.Remove(this);
}

void Timer::Arm(uint64_t deadline_ns) {
  armed_ = true;
  deadline_ns_ = deadline_ns;
  sequence_ = clock_.next_sequence_++;
}

}  // namespace platform::pc
