// The pace modifier: bytes leave in host real time no faster than the programmed line rate,
// as through a real modem at that speed. Send waits for the byte's slot: one character time
// (start, data, parity and stop bits at the programmed speed) after the previous byte's. An
// idle line earns no credit, so a burst after a pause starts at once and then keeps the rate.
// Until a speed is programmed bytes are not held.
#pragma once

#include <memory>

#include "platform/line/endpoint.h"
#include "platform/line/host_wait.h"

namespace platform::line {

class PacedLine : public Endpoint {
 public:
  // A requested stop ends the wait for a slot: the byte goes at once.
  PacedLine(std::unique_ptr<Endpoint> inner, const HostControl& host)
      : inner_(std::move(inner)), host_(host) {}

  void Send(uint8_t byte, uint64_t at_us) override;
  std::optional<uint8_t> Receive(uint64_t now_us) override { return inner_->Receive(now_us); }
  ModemLines Lines(uint64_t now_us) override { return inner_->Lines(now_us); }
  void SetControl(bool dtr, bool rts) override { inner_->SetControl(dtr, rts); }
  void SetFormat(const LineFormat& format) override;
  void Wait(uint64_t timeout_us) override { inner_->Wait(timeout_us); }
  void Drain(uint64_t timeout_us) override { inner_->Drain(timeout_us); }
  std::string Failure() const override { return inner_->Failure(); }

 private:
  std::unique_ptr<Endpoint> inner_;
  const HostControl& host_;
  SteadyClock::duration character_time_{};  // zero: no speed programmed yet
  SteadyClock::time_point next_slot_{};
};

}  // namespace platform::line
