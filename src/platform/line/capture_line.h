// capture:PATH: every byte the door sends is appended to a file, at once, so the file shows the
// output even while the door runs. The carrier is present until a write fails (a full disk, a
// FIFO whose reader stalls or left): the line has failed then (Failure says how), its carrier
// drops, which ends the session, and the program ends the run as a failure instead of losing
// output silently. Nothing ever arrives.
#pragma once

#include <memory>
#include <string>

#include "platform/host_control.h"
#include "platform/line/endpoint.h"

namespace platform::line {

class CaptureLine : public Endpoint {
 public:
  // The file is created when missing (without group or other access) and never truncated;
  // links are followed by the door's link rule, and only a regular file is taken; nullptr
  // with *error when it cannot be opened.
  static std::unique_ptr<Endpoint> Open(const std::string& path, const HostControl& host,
                                        std::string* error);
  ~CaptureLine() override;
  CaptureLine(const CaptureLine&) = delete;
  CaptureLine& operator=(const CaptureLine&) = delete;

  void Send(uint8_t byte, uint64_t at_us) override;
  std::optional<uint8_t> Receive(uint64_t) override { return std::nullopt; }
  ModemLines Lines(uint64_t now_us) override;
  void SetControl(bool, bool) override {}
  void SetFormat(const LineFormat&) override {}
  // Nothing ever arrives on a capture file: sleeps the whole timeout.
  void Wait(uint64_t timeout_us) override;
  std::string Failure() const override { return failure_; }

 private:
  // How long a write waits for a FIFO's reader before the capture counts as failed.
  static constexpr uint64_t kStallMicros = 5'000'000;

  CaptureLine(int fd, std::string path, const HostControl& host);

  int fd_;
  std::string path_;
  const HostControl& host_;
  std::string failure_;
};

}  // namespace platform::line
