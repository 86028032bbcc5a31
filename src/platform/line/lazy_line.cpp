#include "platform/line/lazy_line.h"

#include "platform/line/dead_line.h"
#include "platform/line/host_wait.h"

namespace platform::line {

LazyLine::LazyLine(Opener opener, const LineReport& report, const HostControl& host)
    : opener_(std::move(opener)), report_(report), host_(host) {}

Connection LazyLine::Connect() {
  if (connection_) return *connection_;
  OpenResult result = opener_();
  opener_ = nullptr;  // what it held (a listening socket, a tty) goes now
  if (result.line) {
    line_ = std::move(result.line);
    connection_ = Connection::Made;
  } else {
    report_(result.error);
    line_ = std::make_unique<DeadLine>(host_);
    // A wait cut short by a stop is no fault of the endpoint: the run ends as the stop says.
    connection_ = host_.StopRequested() ? Connection::NoCaller : result.failure;
  }
  if (control_) line_->SetControl(control_->first, control_->second);
  if (format_) line_->SetFormat(*format_);
  return *connection_;
}

void LazyLine::Send(uint8_t byte, uint64_t at_us) {
  if (line_) line_->Send(byte, at_us);
}

std::optional<uint8_t> LazyLine::Receive(uint64_t now_us) {
  return line_ ? line_->Receive(now_us) : std::nullopt;
}

ModemLines LazyLine::Lines(uint64_t now_us) {
  if (line_) return line_->Lines(now_us);
  ModemLines lines;
  lines.dcd = true;
  lines.cts = true;
  lines.dsr = true;
  return lines;
}

void LazyLine::SetControl(bool dtr, bool rts) {
  if (line_) {
    line_->SetControl(dtr, rts);
  } else {
    control_.emplace(dtr, rts);
  }
}

void LazyLine::SetFormat(const LineFormat& format) {
  if (line_) {
    line_->SetFormat(format);
  } else {
    format_ = format;
  }
}

void LazyLine::Wait(uint64_t timeout_us) {
  if (line_) {
    line_->Wait(timeout_us);
  } else {
    SleepUntil(DeadlineIn(timeout_us), host_);  // no news before the port is open
  }
}

void LazyLine::Drain(uint64_t timeout_us) {
  if (line_) line_->Drain(timeout_us);
}

void LazyLine::Flush() {
  if (line_) line_->Flush();
}

}  // namespace platform::line
