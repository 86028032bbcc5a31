// The built door as a child process for scenario tests that hand it descriptors.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/line/line_test_support.h"
#include "support/scenario.h"

namespace testing_support {

// The door's environment: with a start-up gate set up (HALCYONE_TEST_GATE, see
// startup_gate_preload), the door is started with it preloaded.
inline std::vector<std::string> DoorEnvironment() {
  std::vector<std::string> env;
  std::string asan;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      asan = entry.substr(13);
    } else if (entry.rfind("LD_PRELOAD=", 0) != 0) {
      env.push_back(entry);
    }
  }
  if (std::getenv("HALCYONE_TEST_GATE") != nullptr) {
    env.push_back(std::string("LD_PRELOAD=") + HALCYONE_STARTUP_GATE);
    asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
  }
  if (!asan.empty()) env.push_back("ASAN_OPTIONS=" + asan);
  return env;
}

// The built door as a child process, with standard input and output where the test wants them
// (else /dev/null), its errors on a pipe, and every descriptor not marked close-on-exec
// inherited. Killed and reaped at the end if it is still running.
class DoorProcess {
 public:
  // argv0 is the invocation name; empty is the binary's path.
  DoorProcess(const std::vector<std::string>& args, const std::string& cwd, int in = -1,
              int out = -1, const std::string& argv0 = "") {
    int err_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string binary = testing_support::DoorBinary();
    std::vector<std::string> argv_s{argv0.empty() ? binary : argv0};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = DoorEnvironment();
    std::vector<char*> envp;
    for (std::string& e : env_s)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      ::dup2(in >= 0 ? in : null_fd, STDIN_FILENO);
      ::dup2(out >= 0 ? out : null_fd, STDOUT_FILENO);
      ::dup2(err_pipe[1], STDERR_FILENO);
      ::setsid();  // no controlling terminal, so no keyboard but standard input
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      ::execve(binary.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(err_pipe[1]);
    err_.Reset(err_pipe[0]);
  }
  ~DoorProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  // Waits for the door to end, killing it after line_test::kPatience: the exit status, or 128 +
  // signal.
  int Wait() {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + line_test::kPatience;
    int status = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (done < 0 && errno != EINTR) return -1;
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    errors_ += line_test::ReadToEnd(err_.get());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void Signal(int sig) const { ::kill(pid_, sig); }
  // Reads standard error while the door runs until it holds marker; false at line_test::kPatience.
  bool ErrorsShow(const std::string& marker) {
    const auto deadline = std::chrono::steady_clock::now() + line_test::kPatience;
    while (errors_.find(marker) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pollfd p{err_.get(), POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(err_.get(), buffer, sizeof buffer);
      if (n <= 0) return false;
      errors_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  // What the door wrote on standard error; complete once Wait has returned.
  const std::string& errors() const { return errors_; }

 private:
  pid_t pid_ = -1;
  line_test::UniqueFd err_;
  std::string errors_;
};

}  // namespace testing_support
