/*
 * Plays the far side of a line for endpoint tests over loopback sockets, child processes on pipes
 * and pseudo-terminals. The descriptor reads share one pattern: a deadline is fixed once, then
 * ReadSome is repeated against it, so a peer that trickles bytes cannot stretch the total wait.
 * Waits that run out return a short result, false or -1 for the test to check, while setup steps
 * that fail throw. Descriptors are owned by UniqueFd, and the pty pair and the telnet client are
 * both built on Child.
 */
#include "line_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace line_test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as "wait forever", which would turn a
// passed deadline into a hang.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// The loopback address of the family (AF_INET or AF_INET6) at port, and its size.
socklen_t Loopback(int family, uint16_t port, sockaddr_storage* out) {
  *out = {};
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(out);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    a->sin6_addr = in6addr_loopback;
    return sizeof *a;
  }
  auto* a = reinterpret_cast<sockaddr_in*>(out);
  a->sin_family = AF_INET;
  a->sin_port = htons(port);
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sizeof *a;
}

// Reads what is there within the deadline into *out; false at the end of the stream or time.
bool ReadSome(int fd, Clock::time_point deadline, std::string* out) {
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, RemainingMs(deadline));
  // A signal is not the end of the stream: true sends the caller round again with nothing
  // appended, as long as time is left.
  if (ready < 0 && errno == EINTR) return Clock::now() < deadline;
  if (ready <= 0) return false;
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  // Zero is the end of the stream. Other read errors count as the end too, such as the EIO a pty
  // gives once its other side is gone.
  if (n <= 0) return false;
  out->append(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

int UniqueFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

// Takes ownership of fd. The default of -1 only closes what is held, and calling it again is then
// harmless.
void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

UniqueFd ListenLoopback(uint16_t* port, int family) {
  UniqueFd s(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage a;
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
  socklen_t size = Loopback(family, 0, &a);
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), size) != 0 || ::listen(s.get(), 4) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &size);
  *port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                   : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  return s;
}

uint16_t FreeLoopbackPort(int family) {
  uint16_t port = 0;
  // The returned socket is a temporary, closed at the end of this statement, so nothing listens on
  // the port by the time it is returned.
  ListenLoopback(&port, family);
  return port;
}

UniqueFd ConnectLoopback(uint16_t port, int family) {
  UniqueFd s(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage a;
  const socklen_t size = Loopback(family, port, &a);
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), size) != 0)
    throw std::runtime_error("cannot connect to loopback");
  return s;
}

UniqueFd AcceptWithin(int listener) {
  pollfd p{listener, POLLIN, 0};
  // A timeout gives an empty UniqueFd, so callers check get() >= 0 before using the peer.
  if (::poll(&p, 1, static_cast<int>(kPatience.count())) != 1) return UniqueFd();
  return UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  // write may take only part of the bytes, so each round goes on from where the last one stopped.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("write failed");
    done += static_cast<std::size_t>(n);
  }
}

std::string ReadAtLeast(int fd, std::size_t want, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::string out;
  // May return more than want, since one read takes up to 4096 bytes, or less when the stream or
  // the time ends first.
  while (out.size() < want && ReadSome(fd, deadline, &out)) {
  }
  return out;
}

std::string ReadToEnd(int fd, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::string out;
  while (ReadSome(fd, deadline, &out)) {
  }
  return out;
}

std::string ReceiveAtLeast(platform::line::Endpoint& line, std::size_t want,
                           std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::string out;
  while (out.size() < want) {
    // The deadline is looked at only when no byte is ready, so input that has already arrived is
    // collected even with a timeout of zero.
    if (const std::optional<uint8_t> byte = line.Receive(0)) {
      out.push_back(static_cast<char>(*byte));
      continue;
    }
    if (Clock::now() >= deadline) break;
    line.Wait(50'000);
  }
  return out;
}

void SendAll(platform::line::Endpoint& line, const std::string& text) {
  for (char c : text)
    line.Send(static_cast<uint8_t>(c), 0);
}

bool WaitForCarrierLoss(platform::line::Endpoint& line, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (line.Lines(0).dcd) {
    if (Clock::now() >= deadline) return false;
    line.Wait(50'000);
  }
  return true;
}

Child::Child(const std::vector<std::string>& argv) {
  int in_pipe[2];
  int out_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the new program. If the child kept the write
  // end of its own input, CloseInput could never give it an end of file. The dup2 copies do not
  // carry the flag and stay open.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(in_pipe[0], STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(out_pipe[1], STDERR_FILENO);
    ::setenv("HOME", "/nonexistent", 1);  // no personal .telnetrc and the like
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // The parent's copy of the output's write end is closed by now; with it open, reading out_ would
  // never reach the end.
  in_.Reset(in_pipe[1]);
  out_.Reset(out_pipe[0]);
}

Child::~Child() {
  // A zero timeout still tries waitpid once, so a child that has already ended is collected
  // without a kill.
  if (pid_ > 0 && Reap(0ms) == -1) {
    Kill(SIGKILL);
    Reap(kPatience);
  }
}

bool Child::ReadUntil(const std::string& marker, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  // Searches all output so far, so a marker split between two reads is found, and one that came
  // earlier returns at once.
  while (output_.find(marker) == std::string::npos) {
    if (!ReadSome(out_.get(), deadline, &output_)) return output_.find(marker) != std::string::npos;
  }
  return true;
}

void Child::ReadToEnd(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (ReadSome(out_.get(), deadline, &output_)) {
  }
}

void Child::Kill(int sig) {
  // The check matters after Reap has set pid_ to -1, since kill with -1 signals every process it
  // may reach.
  if (pid_ > 0) ::kill(pid_, sig);
}

int Child::Reap(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Once collected, the pid may be reused by the system, so it is forgotten; a later Reap
      // returns -1.
      pid_ = -1;
      return status;
    }
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(5ms);
  }
}

ScratchDir::ScratchDir() {
  // mkdtemp overwrites the six X's in place, so the string holds the real name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "halcyone-line-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error_code overload reports failure without a filesystem exception, which must not leave a
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

PtyPair::PtyPair(const ScratchDir& dir) : near_(dir.Path("near")), far_path_(dir.Path("far")) {
  socat_ = std::make_unique<Child>(std::vector<std::string>{
      "socat", "PTY,link=" + near_ + ",raw,echo=0", "PTY,link=" + far_path_ + ",raw,echo=0"});
  // socat makes the links some time after it starts, so both must exist before either end is
  // opened.
  if (!Eventually(
          [&] { return std::filesystem::exists(near_) && std::filesystem::exists(far_path_); })) {
    throw std::runtime_error("socat made no ptys");
  }
  far_.Reset(::open(far_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (far_.get() < 0) throw std::runtime_error("cannot open the far pty");
}

void PtyPair::Unplug() {
  socat_->Kill(SIGTERM);
  socat_->Reap();
}

TelnetClient::TelnetClient(const std::string& host, uint16_t port)
    : child_(std::vector<std::string>{"telnet"}) {
  // These are commands for the client's own prompt, read from its standard input. The constructor
  // does not wait for the connection.
  child_.Write("toggle options\nopen " + host + " " + std::to_string(port) + "\n");
}

const std::string& TelnetClient::Finish() {
  child_.CloseInput();
  child_.ReadToEnd();
  return child_.output();
}

bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  // The condition is tested before the clock, so it runs at least once even with a zero timeout.
  while (!cond()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace line_test
