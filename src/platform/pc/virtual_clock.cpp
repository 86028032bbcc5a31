#include "platform/pc/virtual_clock.h"

#include <algorithm>

namespace platform::pc {

void VirtualClock::Unlist(Timer* timer) {
  const auto it = std::find(armed_timers_.begin(), armed_timers_.end(), timer);
  if (it == armed_timers_.end()) return;
  *it = armed_timers_.back();
  armed_timers_.pop_back();
}

Timer* VirtualClock::Scan(bool active_only) const {
  Timer* best = nullptr;
  for (Timer* t : armed_timers_) {
    if (!t->armed_ || (active_only && t->kind_ != Timer::Kind::Active)) continue;
    if (best == nullptr || RunsBefore(*t, *best)) best = t;
  }
  return best;
}

void VirtualClock::FindEarliest() const {
  earliest_ = Scan(/*active_only=*/false);
  earliest_known_ = true;
}

Timer* VirtualClock::EarliestActive() const {
  Timer* first = Earliest();
  if (first == nullptr || first->kind_ == Timer::Kind::Active) return first;
  return Scan(/*active_only=*/true);
}

std::optional<uint64_t> VirtualClock::NextDeadline() const {
  const Timer* t = Earliest();
  if (t == nullptr) return std::nullopt;
  return t->deadline_ns_;
}

std::optional<uint64_t> VirtualClock::NextActiveDeadline() const {
  const Timer* t = EarliestActive();
  if (t == nullptr) return std::nullopt;
  return t->deadline_ns_;
}

bool VirtualClock::RunDue(uint64_t until_ns, bool stop_on_change) {
  bool changed = false;
  for (;;) {
    Timer* t = Earliest();
    if (t == nullptr || t->deadline_ns_ > until_ns) {
      due_from_ns_ = t == nullptr ? UINT64_MAX : t->deadline_ns_;
      break;
    }
    now_ns_ = std::max(now_ns_, t->deadline_ns_);
    t->armed_ = false;
    Withdrawn(t);
    // The action may re-arm its own timer or others; Earliest() is asked afresh each round.
    const bool this_changed = t->action_();
    if (!t->armed_ && t->listed_) {
      Unlist(t);
      t->listed_ = false;
    }
    changed = changed || this_changed;
    if (this_changed && stop_on_change) {
      const Timer* next = Earliest();
      due_from_ns_ = next == nullptr ? UINT64_MAX : next->deadline_ns_;
      return true;
    }
  }
  now_ns_ = std::max(now_ns_, until_ns);
  return changed;
}

Timer::Timer(VirtualClock& clock, Kind kind, Action action)
    : clock_(clock), kind_(kind), action_(std::move(action)) {}

Timer::~Timer() {
  Disarm();
}

void Timer::Disarm() {
  if (armed_) clock_.Withdrawn(this);
  armed_ = false;
  if (!listed_) return;
  listed_ = false;
  clock_.Unlist(this);
}

void Timer::Arm(uint64_t deadline_ns) {
  if (!listed_) clock_.List(this);
  listed_ = true;
  armed_ = true;
  deadline_ns_ = deadline_ns;
  sequence_ = clock_.next_sequence_++;
  clock_.Armed(this, deadline_ns);
}

}  // namespace platform::pc
