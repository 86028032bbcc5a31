// The line an endpoint that could not be opened becomes: a modem with no call. DCD is low, CTS
// and DSR are high (so a driver holding output for CTS does not hang before it looks at the
// carrier), nothing arrives and what is sent goes nowhere.
#pragma once

#include "platform/host_control.h"
#include "platform/line/endpoint.h"

namespace platform::line {

class DeadLine : public Endpoint {
 public:
  // host ends a wait early once it asks for a stop.
  explicit DeadLine(const HostControl& host = Detached()) : host_(host) {}

  void Send(uint8_t, uint64_t) override {}
  std::optional<uint8_t> Receive(uint64_t) override { return std::nullopt; }
  ModemLines Lines(uint64_t) override;
  void SetControl(bool, bool) override {}
  void SetFormat(const LineFormat&) override {}
  // Nothing ever happens on this line: sleeps the whole timeout.
  void Wait(uint64_t timeout_us) override;

 private:
  const HostControl& host_;
};

}  // namespace platform::line
