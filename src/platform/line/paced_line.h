// The pace modifier: bytes leave in host real time no faster than the programmed line rate,
// as through a real modem at that speed. Each byte has its slot: one character time (start,
// data, parity and stop bits at the programmed speed) after the previous byte's. An idle line
// earns no credit, so a burst after a pause starts at once and then keeps the rate. Until a
// speed is programmed bytes are not held.
//
// Bytes are handed to the line behind in batches of at most kBatchSpan of slots, each once the
// host clock has reached its last byte's slot: a byte leaves at most that much after its slot,
// never before it, and a screen costs a write every few milliseconds instead of one per byte.
#pragma once

#include <chrono>
#include <memory>

#include "platform/line/endpoint.h"
#include "platform/line/host_wait.h"

namespace platform::line {

class PacedLine : public Endpoint {
 public:
  // The slots one batch of bytes spans at most.
  static constexpr std::chrono::milliseconds kBatchSpan{4};

  // A requested stop ends the wait for a slot: the byte goes at once.
  PacedLine(std::unique_ptr<Endpoint> inner, const HostControl& host)
      : inner_(std::move(inner)), host_(host) {}
  // The last batch leaves in its time.
  ~PacedLine() override { Release(); }
  PacedLine(const PacedLine&) = delete;
  PacedLine& operator=(const PacedLine&) = delete;

  void Send(uint8_t byte, uint64_t at_us) override;
  std::optional<uint8_t> Receive(uint64_t now_us) override { return inner_->Receive(now_us); }
  // A batch whose time has come leaves on the way.
  ModemLines Lines(uint64_t now_us) override;
  void SetControl(bool dtr, bool rts) override;
  void SetFormat(const LineFormat& format) override;
  void Wait(uint64_t timeout_us) override;
  void Drain(uint64_t timeout_us) override;
  void Flush() override { Release(); }
  std::string Failure() const override { return inner_->Failure(); }

 private:
  // Waits for the held batch's last slot and hands it over.
  void Release();

  std::unique_ptr<Endpoint> inner_;
  const HostControl& host_;
  SteadyClock::duration character_time_{};  // zero: no speed programmed yet
  SteadyClock::time_point next_slot_{};
  bool holding_ = false;                   // bytes were sent to inner_ and not yet flushed
  SteadyClock::time_point batch_first_{};  // the slot of the held batch's first byte
  SteadyClock::time_point batch_last_{};   // and of its last
};

}  // namespace platform::line
