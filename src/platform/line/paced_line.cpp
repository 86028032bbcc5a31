#include "platform/line/paced_line.h"

namespace platform::line {

void PacedLine::SetFormat(const LineFormat& format) {
  Release();  // bytes sent at the old speed keep their slots
  inner_->SetFormat(format);
  if (format.bits_per_second == 0) return;
  const auto ns = static_cast<int64_t>(FrameBits(format)) * 1'000'000'000 /
                  static_cast<int64_t>(format.bits_per_second);
  character_time_ = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::nanoseconds(ns));
}

void PacedLine::Send(uint8_t byte, uint64_t at_us) {
  if (character_time_ <= SteadyClock::duration::zero()) {
    inner_->Send(byte, at_us);
    return;
  }
  const SteadyClock::time_point now = SteadyClock::now();
  const SteadyClock::time_point slot = next_slot_ > now ? next_slot_ : now;
  next_slot_ = slot + character_time_;
  if (holding_ && slot - batch_first_ >= kBatchSpan) Release();
  // A batch starts in its first byte's slot: the line behind may write that byte at once.
  if (!holding_ && slot > SteadyClock::now()) SleepUntil(slot, host_);
  inner_->Send(byte, at_us);
  if (!holding_) batch_first_ = slot;
  batch_last_ = slot;
  holding_ = true;
}

void PacedLine::Release() {
  if (!holding_) return;
  holding_ = false;
  if (batch_last_ > SteadyClock::now()) SleepUntil(batch_last_, host_);
  inner_->Flush();
}

ModemLines PacedLine::Lines(uint64_t now_us) {
  if (holding_ && SteadyClock::now() >= batch_last_) Release();
  return inner_->Lines(now_us);
}

void PacedLine::SetControl(bool dtr, bool rts) {
  Release();
  inner_->SetControl(dtr, rts);
}

void PacedLine::Wait(uint64_t timeout_us) {
  const SteadyClock::time_point deadline = DeadlineIn(timeout_us);
  Release();  // at most one batch span of the machine's wait
  const SteadyClock::time_point now = SteadyClock::now();
  if (now >= deadline) return;
  inner_->Wait(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count()));
}

void PacedLine::Drain(uint64_t timeout_us) {
  Release();
  inner_->Drain(timeout_us);
}

}  // namespace platform::line
