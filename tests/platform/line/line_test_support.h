// Real peers for the endpoint tests: loopback sockets, child processes with pipes, and bounded
// waits on both sides of a line.
#pragma once

#include <sys/socket.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/line/endpoint.h"

namespace line_test {

using namespace std::chrono_literals;

// Generous bound for anything a test waits for; reached only when something is broken.
inline constexpr std::chrono::milliseconds kPatience = 20s;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  int get() const { return fd_; }
  int Release();
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A TCP socket listening on the loopback address (127.0.0.1, or ::1 with AF_INET6) at a free
// port; throws when there is no such address.
UniqueFd ListenLoopback(uint16_t* port, int family = AF_INET);
// A port on the loopback address that was free a moment ago (nothing listens on it).
uint16_t FreeLoopbackPort(int family = AF_INET);
// A blocking connection to the loopback address at port.
UniqueFd ConnectLoopback(uint16_t port, int family = AF_INET);
// Takes a connection from a listening socket, waiting at most kPatience.
UniqueFd AcceptWithin(int listener);

void WriteAll(int fd, const std::string& bytes);
// Reads until `want` bytes have come, the stream ends or the timeout passes.
std::string ReadAtLeast(int fd, std::size_t want, std::chrono::milliseconds timeout = kPatience);
// Reads until the stream ends or the timeout passes.
std::string ReadToEnd(int fd, std::chrono::milliseconds timeout = kPatience);

// The endpoint side: bytes received within the timeout, waiting in the endpoint's own Wait.
std::string ReceiveAtLeast(platform::line::Endpoint& line, std::size_t want,
                           std::chrono::milliseconds timeout = kPatience);
// Sends every byte of text.
void SendAll(platform::line::Endpoint& line, const std::string& text);
// Waits (in the endpoint's Wait) until the carrier is gone; false at the timeout.
bool WaitForCarrierLoss(platform::line::Endpoint& line,
                        std::chrono::milliseconds timeout = kPatience);

// A child process with its standard input and output on pipes; killed and reaped at the end.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Write(const std::string& bytes) { WriteAll(in_.get(), bytes); }
  void CloseInput() { in_.Reset(); }
  // Reads standard output until it holds `marker` (true) or the timeout passes (false).
  bool ReadUntil(const std::string& marker, std::chrono::milliseconds timeout = kPatience);
  // Reads standard output to its end (the child closing it), bounded by the timeout.
  void ReadToEnd(std::chrono::milliseconds timeout = kPatience);
  const std::string& output() const { return output_; }
  void Kill(int sig);
  // The exit status as waitpid gives it, waiting at most the timeout; -1 if still running.
  int Reap(std::chrono::milliseconds timeout = kPatience);

 private:
  pid_t pid_ = -1;
  UniqueFd in_;
  UniqueFd out_;
  std::string output_;
};

// A fresh directory below the system's temporary one, removed with its contents at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A pseudo-terminal pair made by socat, as a null-modem cable: the line opens near() (as
// tty:PATH), the test plays the caller on the far end's descriptor.
class PtyPair {
 public:
  explicit PtyPair(const ScratchDir& dir);
  const std::string& near() const { return near_; }
  int far() const { return far_.get(); }
  // The cable is pulled: socat ends, and both ends see a hang-up.
  void Unplug();

 private:
  std::string near_;
  std::string far_path_;
  std::unique_ptr<Child> socat_;
  UniqueFd far_;
};

// The real telnet client (inetutils) on a pipe instead of a terminal, showing the options as
// it negotiates them ("toggle options") and everything it receives on its output.
class TelnetClient {
 public:
  TelnetClient(const std::string& host, uint16_t port);
  // Types on the client's keyboard.
  void Type(const std::string& text) { child_.Write(text); }
  bool ReadUntil(const std::string& marker) { return child_.ReadUntil(marker); }
  // Waits for the client to end (it does when the connection closes) and returns its output.
  const std::string& Finish();
  const std::string& output() const { return child_.output(); }
  int Reap() { return child_.Reap(); }

 private:
  Child child_;
};

// Polls cond every few milliseconds until it holds (true) or the timeout passes (false).
bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout = kPatience);

}  // namespace line_test
