// Real peers for a line endpoint and the endpoint's own side: a pseudo-terminal pair as the
// cable, the real telnet client, and bounded waits in the endpoint's Wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/line/endpoint.h"
#include "support/process.h"
#include "support/sockets.h"
#include "support/temp_dir.h"

namespace testing_support {

// The endpoint side: bytes received within the timeout, waiting in the endpoint's own Wait.
std::string ReceiveAtLeast(platform::line::Endpoint& line, std::size_t want,
                           std::chrono::milliseconds timeout = kPatience);
// Sends every byte of text, then waits no time on the line, which hands them to the host.
void SendAll(platform::line::Endpoint& line, const std::string& text);
// Waits (in the endpoint's Wait) until the carrier is gone; false at the timeout.
bool WaitForCarrierLoss(platform::line::Endpoint& line,
                        std::chrono::milliseconds timeout = kPatience);

// A pseudo-terminal pair made by socat, as a null-modem cable: the line opens near() (as
// tty:PATH), the test plays the caller on the far end's descriptor.
class PtyPair {
 public:
  explicit PtyPair(const TempDir& dir);
  const std::string& near() const { return near_; }
  int far() const { return far_.get(); }
  // The cable is pulled: socat ends, and both ends see a hang-up.
  void Unplug();

 private:
  std::string near_;
  std::string far_path_;
  std::unique_ptr<Process> socat_;
  UniqueFd far_;
};

// The real telnet client (inetutils) on a pipe instead of a terminal, showing the options as
// it negotiates them ("toggle options") and everything it receives on its output.
class TelnetClient {
 public:
  TelnetClient(const std::string& host, uint16_t port);
  // Types on the client's keyboard.
  void Type(const std::string& text) { client_.Write(text); }
  bool ReadUntil(const std::string& marker) { return client_.ReadUntil(marker); }
  // Waits for the client to end (it does when the connection closes) and returns its output.
  const std::string& Finish();
  const std::string& output() const { return client_.output(); }
  // The client's exit status.
  int Reap() { return client_.Wait(); }

 private:
  Process client_;
};

}  // namespace testing_support
