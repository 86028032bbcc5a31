#include "platform/line/paced_line.h"

namespace platform::line {

void PacedLine::SetFormat(const LineFormat& format) {
  inner_->SetFormat(format);
  if (format.bits_per_second == 0) return;
  const auto ns = static_cast<int64_t>(FrameBits(format)) * 1'000'000'000 /
                  static_cast<int64_t>(format.bits_per_second);
  character_time_ = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::nanoseconds(ns));
}

void PacedLine::Send(uint8_t byte, uint64_t at_us) {
  if (character_time_ > SteadyClock::duration::zero()) {
    const SteadyClock::time_point now = SteadyClock::now();
    const SteadyClock::time_point slot = next_slot_ > now ? next_slot_ : now;
    if (slot > now) SleepUntil(slot, host_);
    next_slot_ = slot + character_time_;
  }
  inner_->Send(byte, at_us);
}

}  // namespace platform::line
