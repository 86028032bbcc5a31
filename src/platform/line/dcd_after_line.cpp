#include "platform/line/dcd_after_line.h"

namespace platform::line {

void DcdAfterLine::Send(uint8_t byte, uint64_t at_us) {
  if (dropped()) return;
  inner_->Send(byte, at_us);
  ++sent_;
  if (dropped()) inner_->Flush();  // the carrier drops: what was sent before it goes now
}

std::optional<uint8_t> DcdAfterLine::Receive(uint64_t now_us) {
  if (dropped()) return std::nullopt;
  return inner_->Receive(now_us);
}

ModemLines DcdAfterLine::Lines(uint64_t now_us) {
  ModemLines lines = inner_->Lines(now_us);
  if (dropped()) lines.dcd = false;
  return lines;
}

}  // namespace platform::line
