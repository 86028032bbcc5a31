#include "support/process.h"
#include "support/scenario.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

void MakePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

// The test's environment (or the one given) with the settings over it.
std::vector<std::string> Environment(const std::optional<std::vector<std::string>>& whole,
                                     const std::vector<std::string>& settings) {
  std::vector<std::string> base;
  if (whole) {
    base = *whole;
  } else {
    for (char** e = environ; *e != nullptr; ++e)
      base.emplace_back(*e);
  }
  std::vector<std::string> env;
  for (const std::string& entry : base) {
    bool overridden = false;
    for (const std::string& s : settings)
      overridden |= entry.compare(0, s.find('=') + 1, s, 0, s.find('=') + 1) == 0;
    if (!overridden) env.push_back(entry);
  }
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings)
    out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) throw std::invalid_argument("no program");
  // Everything the child needs is made before the fork: only async-signal-safe calls after it.
  std::vector<std::string> args = argv;
  if (!options.argv0.empty()) args[0] = options.argv0;
  std::vector<std::string> env = Environment(options.environment, options.env);
  std::string program = argv[0];
  // In a cross build a program built for the target (the door, the preview tool) starts
  // through the emulator the tests run under; the host's own programs start as they are.
  PrefixEmulator(program, args, &env);
  std::vector<char*> arg_ptrs = Pointers(args);
  std::vector<char*> env_ptrs = Pointers(env);
  const std::string cwd = options.cwd;

  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (options.pipe_in && options.in < 0) MakePipe(in_pipe);
  if (options.pipe_out && options.out < 0) MakePipe(out_pipe);
  if (options.pipe_err) MakePipe(err_pipe);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int child_in = options.in >= 0 ? options.in : in_pipe[0] >= 0 ? in_pipe[0] : null_fd;
  const int child_out = options.out >= 0 ? options.out : out_pipe[1] >= 0 ? out_pipe[1] : null_fd;
  const int child_err = err_pipe[1] >= 0 ? err_pipe[1] : options.err_to_out ? child_out : null_fd;

  std::fflush(nullptr);  // nothing of the test's own buffered output is written twice
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // dup2 clears close-on-exec on the copy; a descriptor already at its number keeps it, so
    // it is cleared by hand.
    const int wanted[3] = {child_in, child_out, child_err};
    for (int fd = 0; fd < 3; ++fd) {
      if (wanted[fd] == fd) {
        ::fcntl(fd, F_SETFD, 0);
      } else {
        ::dup2(wanted[fd], fd);
      }
    }
    if (options.new_session) ::setsid();
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    if (options.search_path) {
      ::execvpe(program.c_str(), arg_ptrs.data(), env_ptrs.data());
    } else {
      ::execve(program.c_str(), arg_ptrs.data(), env_ptrs.data());
    }
    ::_exit(127);
  }
  ::close(null_fd);
  for (int fd : {in_pipe[0], out_pipe[1], err_pipe[1]})
    if (fd >= 0) ::close(fd);
  in_.Reset(in_pipe[1]);
  out_.Reset(out_pipe[0]);
  err_.Reset(err_pipe[0]);
}

Process::~Process() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Reaped(true);
  }
}

void Process::Signal(int sig) const {
  if (pid_ > 0) ::kill(pid_, sig);
}

bool Process::Reaped(bool block) {
  if (pid_ <= 0) return true;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) {
      pid_ = -1;
      return true;
    }
    return false;
  }
  pid_ = -1;
  status_ = ExitCode(status);
  return true;
}

// One round of the pipes: writes what is queued for standard input, reads what has come on
// standard output and error, waiting at most timeout_ms for any of it.
void Process::Pump(int timeout_ms) {
  pollfd p[3];
  nfds_t n = 0;
  if (in_.get() >= 0 && !pending_in_.empty()) p[n++] = {in_.get(), POLLOUT, 0};
  if (out_.get() >= 0) p[n++] = {out_.get(), POLLIN, 0};
  if (err_.get() >= 0) p[n++] = {err_.get(), POLLIN, 0};
  if (n == 0) {
    if (timeout_ms > 0) ::poll(nullptr, 0, timeout_ms);
    return;
  }
  if (::poll(p, n, timeout_ms) <= 0) return;
  for (nfds_t i = 0; i < n; ++i) {
    if (p[i].revents == 0) continue;
    if (p[i].fd == in_.get()) {
      const ssize_t w = ::write(in_.get(), pending_in_.data(), pending_in_.size());
      if (w > 0) pending_in_.erase(0, static_cast<std::size_t>(w));
      if (w < 0 && errno != EAGAIN && errno != EINTR) pending_in_.clear();
      if (pending_in_.empty()) in_.Reset();
      continue;
    }
    UniqueFd& fd = p[i].fd == out_.get() ? out_ : err_;
    std::string& sink = p[i].fd == out_.get() ? output_ : errors_;
    char buffer[4096];
    const ssize_t r = ::read(fd.get(), buffer, sizeof buffer);
    if (r > 0) {
      sink.append(buffer, static_cast<std::size_t>(r));
    } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
      fd.Reset();
    }
  }
}

int Process::TryWait(std::chrono::milliseconds timeout) {
  if (in_.get() >= 0 && !pending_in_.empty()) ::fcntl(in_.get(), F_SETFL, O_NONBLOCK);
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!Reaped(false)) {
    if (Clock::now() >= deadline) return -1;
    Pump(5);
  }
  // The program has ended: what it wrote is all in the pipes, unless something it started
  // still holds them open, so the rest is read within a bound.
  const Clock::time_point drained = Clock::now() + kPatience;
  pending_in_.clear();
  in_.Reset();
  while ((out_.get() >= 0 || err_.get() >= 0) && Clock::now() < drained)
    Pump(50);
  return status_;
}

int Process::Wait(std::chrono::milliseconds timeout) {
  const int code = TryWait(timeout);
  if (code != -1 || pid_ <= 0) return status_;
  ::kill(pid_, SIGKILL);
  return TryWait(kPatience);
}

bool Process::PumpUntil(const UniqueFd& pipe, const std::string& text, const std::string& marker,
                        std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (text.find(marker) == std::string::npos) {
    if (pipe.get() < 0 || Clock::now() >= deadline) return false;
    Pump(RemainingMs(deadline));
  }
  return true;
}

bool Process::ReadUntil(const std::string& marker, std::chrono::milliseconds timeout) {
  return PumpUntil(out_, output_, marker, timeout);
}

bool Process::ReadErrorsUntil(const std::string& marker, std::chrono::milliseconds timeout) {
  return PumpUntil(err_, errors_, marker, timeout);
}

void Process::ReadToEnd(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (out_.get() >= 0 && Clock::now() < deadline)
    Pump(RemainingMs(deadline));
}

bool WaitingForALock(pid_t pid) {
  std::ifstream table("/proc/locks");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, arrow, kind, advisory, access, holder;
    fields >> slot >> arrow >> kind >> advisory >> access >> holder;
    if (arrow == "->" && holder == std::to_string(pid)) return true;
  }
  return false;
}

}  // namespace testing_support
