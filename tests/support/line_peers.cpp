/*
 * Plays the far side of a serial line and waits on the near one. The free functions poll the
 * endpoint in short waits against a steady-clock deadline. The two classes run socat and telnet as
 * child processes: one gives a cable with a descriptor at its far end, the other a remote caller
 * driven through pipes.
 */
#include "support/line_peers.h"

#include <fcntl.h>
#include <signal.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

namespace testing_support {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

// Takes one byte at a time and stops at exactly want, so later bytes stay for the next call. At
// the timeout it returns the shorter text it has.
std::string ReceiveAtLeast(platform::line::Endpoint& line, std::size_t want,
                           std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::string out;
  while (out.size() < want) {
    if (const std::optional<uint8_t> byte = line.Receive(0)) {
      out.push_back(static_cast<char>(*byte));
      continue;
    }
    // Checked only when no byte is ready, so even a zero timeout collects what has already
    // arrived.
    if (Clock::now() >= deadline) break;
    line.Wait(50'000);
  }
  return out;
}

void SendAll(platform::line::Endpoint& line, const std::string& text) {
  for (char c : text)
    line.Send(static_cast<uint8_t>(c), 0);
  // As the machine does once the door has sent what it had: a real line hands its gathered
  // bytes to the host when the machine waits.
  line.Wait(0);
}

bool WaitForCarrierLoss(platform::line::Endpoint& line, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (line.Lines(0).dcd) {
    if (Clock::now() >= deadline) return false;
    line.Wait(50'000);
  }
  return true;
}

PtyPair::PtyPair(const TempDir& dir) : near_(dir.Path("near")), far_path_(dir.Path("far")) {
  socat_ = std::make_unique<Process>(
      std::vector<std::string>{"socat", "PTY,link=" + near_ + ",raw,echo=0",
                               "PTY,link=" + far_path_ + ",raw,echo=0"},
      ProcessOptions{.search_path = true, .new_session = false});
  // socat creates the links some time after it starts, so opening the far one at once could fail.
  if (!Eventually(
          [&] { return std::filesystem::exists(near_) && std::filesystem::exists(far_path_); })) {
    throw std::runtime_error("socat made no ptys");
  }
  // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and O_CLOEXEC keeps
  // programs started later from holding the far end open.
  far_.Reset(::open(far_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (far_.get() < 0) throw std::runtime_error("cannot open the far pty");
}

void PtyPair::Unplug() {
  socat_->Signal(SIGTERM);
  socat_->Wait();
}

TelnetClient::TelnetClient(const std::string& host, uint16_t port)
    : client_({"telnet"}, {.pipe_in = true,
                           .pipe_out = true,
                           .err_to_out = true,
                           .search_path = true,
                           .new_session = false,
                           .env = {"HOME=/nonexistent"}}) {  // no personal .telnetrc
  // The toggle precedes the open, so the first negotiation is shown too.
  client_.Write("toggle options\nopen " + host + " " + std::to_string(port) + "\n");
}

const std::string& TelnetClient::Finish() {
  client_.CloseInput();
  client_.ReadToEnd();
  return client_.output();
}

}  // namespace testing_support
