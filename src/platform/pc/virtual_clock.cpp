#include "platform/pc/virtual_clock.h"

namespace platform::pc {

std::optional<uint64_t> VirtualClock::NextDeadline() const {
  if (first_ == nullptr) return std::nullopt;
  return first_->deadline_ns_;
}

bool VirtualClock::RunDue(uint64_t until_ns, bool stop_on_change) {
  bool changed = false;
  while (first_ != nullptr && first_->deadline_ns_ <= until_ns) {
    Timer* t = first_;
    if (now_ns_ < t->deadline_ns_) now_ns_ = t->deadline_ns_;
    // Taken off the front of the queue.
    first_ = t->next_;
    if (first_ != nullptr) first_->link_ = &first_;
    t->armed_ = false;
    due_from_ns_ = first_ != nullptr ? first_->deadline_ns_ : kNever;
    // The action may arm its own timer again, or others.
    if (t->action_()) {
      changed = true;
      if (stop_on_change) return true;
    }
  }
  if (now_ns_ < until_ns) now_ns_ = until_ns;
  return changed;
}

}  // namespace platform::pc
