// A line opened when the session opens its port, and only then: the emulated PC calls Open at
// the first access to the port's UART registers or the first FOSSIL call for it. Until then the
// port looks like one a BBS handed over with its caller (DCD, CTS and DSR high), and the DTR
// and RTS and the frame the UART announces are kept and passed on once the line is open.
//
// What can be checked without a caller was checked before (PrepareEndpoint, endpoints.h); what
// is left (a connect, the wait for a caller) happens in Open. An Open that fails for good (a
// refused connect) says so in its line and gives kEndpointUnavailableExit, which the PC ends
// the program with; one that finds no caller (a listen that nobody reached in time, a wait cut
// short by a requested stop) says so and leaves a line without carrier, which the door ends as
// a carrier loss (or the PC as the stop).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/host_control.h"
#include "platform/line/endpoint.h"
#include "platform/line/line_report.h"

namespace platform::line {

// The exit code of a run whose endpoint cannot be opened (EX_UNAVAILABLE).
inline constexpr int kEndpointUnavailableExit = 69;

// What an opener gives: the open line, or what went wrong and whether that ends the program.
struct OpenResult {
  std::unique_ptr<Endpoint> line;
  std::string error;
  bool fatal = true;
};
using Opener = std::function<OpenResult()>;

class LazyLine final : public Endpoint {
 public:
  // host ends the waits of the line before it is open early once it asks for a stop.
  LazyLine(Opener opener, const LineReport& report, const HostControl& host = Detached());

  // Opens the line, once; later calls do nothing.
  std::optional<int> Open() override;
  // Whether a caller's connection was made (false before Open and when Open found none).
  bool connected() const { return connected_; }

  void Send(uint8_t byte, uint64_t at_us) override;
  std::optional<uint8_t> Receive(uint64_t now_us) override;
  ModemLines Lines(uint64_t now_us) override;
  void SetControl(bool dtr, bool rts) override;
  void SetFormat(const LineFormat& format) override;
  void Wait(uint64_t timeout_us) override;
  void Drain(uint64_t timeout_us) override;
  std::string Failure() const override { return line_ ? line_->Failure() : std::string(); }

 private:
  Opener opener_;
  LineReport report_;
  const HostControl& host_;
  bool opened_ = false;
  bool connected_ = false;
  std::unique_ptr<Endpoint> line_;                // set once opened
  std::optional<std::pair<bool, bool>> control_;  // DTR and RTS announced before the open
  std::optional<LineFormat> format_;              // the frame announced before the open
};

}  // namespace platform::line
