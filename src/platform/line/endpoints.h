// Opening what a COM port is wired to, from an ENDPOINT text of the host options:
//   none | capture:PATH | tcp:HOST:PORT | listen:[HOST:]PORT | fd:N | stdio | tty:PATH
// followed by modifiers after commas: telnet, dcd-after=N, pace.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/diagnostics.h"
#include "platform/host_control.h"
#include "platform/line/endpoint.h"
#include "platform/line/lazy_line.h"
#include "platform/line/listen_line.h"

namespace platform::line {

// True when address is a well-formed ENDPOINT; otherwise *error says what is wrong. Only the
// syntax is looked at: nothing is resolved, opened or connected.
bool ValidateEndpoint(const std::string& address, std::string* error);

// How opening behaves; the program uses the defaults, tests shorten the waits.
struct OpenSettings {
  std::chrono::milliseconds listen_timeout{60'000};   // listen: waits this long for a caller
  std::chrono::milliseconds connect_timeout{30'000};  // tcp: waits this long for an answer
  OnListening on_listening;                           // told the port once listen: listens
  Diagnostics* diagnostics = &StderrLines();          // where failures are reported
  // Asked by every wait of the line, for as long as it lives (it must outlive the line): a
  // requested stop ends the wait early. The program passes its signals.
  const HostControl* host = &Detached();
};

// The one way to a line from an ENDPOINT text, for the program and the tests alike: checks at
// once what needs no caller (a capture file opens, a tty exists and opens as a terminal, a
// descriptor is open, a listen: address can be bound) and gives the line, which connects
// (tcp:) or waits for its caller (listen:) only when the session opens its port
// (LazyLine::Connect). "none" gives true and no line. An endpoint that cannot be opened is
// reported in one line ("halcyone: COMn: ...") and gives false.
bool PrepareEndpoint(const std::string& address, int com_number, const OpenSettings& settings,
                     std::unique_ptr<LazyLine>* line);

}  // namespace platform::line
