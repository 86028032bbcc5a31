// The dcd-after=N modifier, for tests: the caller "hangs up" once N bytes have been sent. From
// then on the carrier is low, further bytes go nowhere and nothing more arrives, as on a line
// whose modem has dropped the call. The line behind it stays open until the door ends.
#pragma once

#include <memory>

#include "platform/line/endpoint.h"

namespace platform::line {

class DcdAfterLine : public Endpoint {
 public:
  DcdAfterLine(std::unique_ptr<Endpoint> inner, uint64_t bytes)
      : inner_(std::move(inner)), limit_(bytes) {}

  void Send(uint8_t byte, uint64_t at_us) override;
  std::optional<uint8_t> Receive(uint64_t now_us) override;
  ModemLines Lines(uint64_t now_us) override;
  void SetControl(bool dtr, bool rts) override { inner_->SetControl(dtr, rts); }
  void SetFormat(const LineFormat& format) override { inner_->SetFormat(format); }
  void Wait(uint64_t timeout_us) override { inner_->Wait(timeout_us); }
  void Drain(uint64_t timeout_us) override { inner_->Drain(timeout_us); }
  void Flush() override { inner_->Flush(); }
  std::string Failure() const override { return inner_->Failure(); }

 private:
  bool dropped() const { return sent_ >= limit_; }

  std::unique_ptr<Endpoint> inner_;
  uint64_t limit_;
  uint64_t sent_ = 0;
};

}  // namespace platform::line
