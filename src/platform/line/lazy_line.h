// A line connected when the session opens its port, and only then: the emulated PC asks its
// host to connect it at the first access to the port's UART registers or the first FOSSIL call
// for it, and the host calls Connect. Until then the port looks like one a BBS handed over with
// its caller (DCD, CTS and DSR high), and the DTR and RTS and the frame the UART announces are
// kept and passed on once the line is connected.
//
// What can be checked without a caller was checked before (PrepareEndpoint, endpoints.h); what
// is left (a connect, the wait for a caller) happens in Connect. Either way a line that is not
// made says why in its one line and is a line without carrier from then on; whether the run
// goes on (the door ends it as a carrier loss) or ends at once is for the host to say, from
// what Connect gives.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/host_control.h"
#include "platform/line/endpoint.h"
#include "platform/line/line_report.h"

namespace platform::line {

// What connecting a line came to.
enum class Connection {
  Made,      // the line is up
  NoCaller,  // nobody came in time (listen:), or a requested stop cut the wait short
  Failed,    // the endpoint cannot be connected at all (a refused connect, say)
};

// What an opener gives: the open line, or what went wrong and how (NoCaller or Failed).
struct OpenResult {
  std::unique_ptr<Endpoint> line;
  std::string error;
  Connection failure = Connection::Failed;
};
using Opener = std::function<OpenResult()>;

class LazyLine final : public Endpoint {
 public:
  // host ends the waits of the line before it is open early once it asks for a stop.
  LazyLine(Opener opener, const LineReport& report, const HostControl& host = Detached());

  // Connects the line, once; later calls give what the first gave. A stop requested during the
  // wait ends it early (NoCaller).
  Connection Connect();
  // Whether a caller's connection was made (false before Connect and when it made none).
  bool connected() const { return connection_ == Connection::Made; }

  void Send(uint8_t byte, uint64_t at_us) override;
  std::optional<uint8_t> Receive(uint64_t now_us) override;
  ModemLines Lines(uint64_t now_us) override;
  void SetControl(bool dtr, bool rts) override;
  void SetFormat(const LineFormat& format) override;
  void Wait(uint64_t timeout_us) override;
  void Drain(uint64_t timeout_us) override;
  void Flush() override;
  std::string Failure() const override { return line_ ? line_->Failure() : std::string(); }

 private:
  Opener opener_;
  LineReport report_;
  const HostControl& host_;
  std::optional<Connection> connection_;          // set once Connect ran
  std::unique_ptr<Endpoint> line_;                // set once opened
  std::optional<std::pair<bool, bool>> control_;  // DTR and RTS announced before the open
  std::optional<LineFormat> format_;              // the frame announced before the open
};

}  // namespace platform::line
