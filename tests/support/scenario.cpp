#include "support/scenario.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "halcyone-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& relative, const std::string& bytes) const {
  const std::filesystem::path p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

std::string TempDir::Read(const std::string& relative) const {
  return ReadFile(path_ / relative);
}

bool TempDir::Exists(const std::string& relative) const {
  return std::filesystem::exists(path_ / relative);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string DoorBinary() {
#ifdef HALCYONE_BIN
  return HALCYONE_BIN;
#else
  const char* env = std::getenv("HALCYONE_BIN");
  return env != nullptr ? env : "halcyone";
#endif
}

#ifdef HALCYONE_EMULATOR
namespace {

// The ELF class, byte order and machine of a program file; empty if it is none.
std::string ElfKind(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  char header[20] = {};
  if (!f.read(header, sizeof header) || std::string_view(header, 4) !=
                                            "\x7F"
                                            "ELF")
    return {};
  return {header[4], header[5], header[18], header[19]};
}

}  // namespace
#endif

std::vector<std::string> CommandFor(const std::string& program) {
#ifdef HALCYONE_EMULATOR
  // Only programs built for the target go through the emulator (the door, the preview tool);
  // the host's own (tmux, socat) start as they are. The emulator shows the test program
  // itself as /proc/self/exe.
  static const std::string kTarget = ElfKind("/proc/self/exe");
  if (ElfKind(program) == kTarget) {
    std::vector<std::string> command;
    std::istringstream words(HALCYONE_EMULATOR);
    for (std::string word; words >> word;)
      command.push_back(word);
    command.push_back(program);
    return command;
  }
#endif
  return {program};
}

void PrefixEmulator(std::string& program, std::vector<std::string>& argv,
                    std::vector<std::string>* env) {
  std::vector<std::string> command = CommandFor(program);
  if (command.size() == 1) return;
  // A library to preload is the emulated program's, not the emulator's own (the host's loader
  // would try it first and complain).
  if (env != nullptr) {
    for (auto e = env->begin(); e != env->end();) {
      if (e->rfind("LD_PRELOAD=", 0) == 0) {
        command.insert(command.end() - 1, {"-E", *e});
        e = env->erase(e);
      } else {
        ++e;
      }
    }
  }
  // The emulator gives the program the invocation name it was meant to have.
  command.insert(command.end() - 1, {"-0", argv.empty() ? program : argv[0]});
  if (!argv.empty()) command.insert(command.end(), argv.begin() + 1, argv.end());
  program = command.front();
  argv = std::move(command);
}

namespace {

// The argument vector execv takes, pointing into words.
std::vector<char*> ArgvOf(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

int SpawnDoor(const std::vector<std::string>& args, const std::string& cwd) {
  std::string binary = DoorBinary();
  std::vector<std::string> argv_s{binary};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  PrefixEmulator(binary, argv_s);
  std::vector<char*> argv = ArgvOf(argv_s);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::setsid();
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

int WaitDoor(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

RunResult RunDoor(const std::vector<std::string>& args, const RunOptions& options) {
  std::string binary = options.binary.empty() ? DoorBinary() : options.binary;
  std::vector<std::string> argv_s;
  argv_s.push_back(options.argv0.empty() ? binary : options.argv0);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  PrefixEmulator(binary, argv_s);
  std::vector<char*> argv = ArgvOf(argv_s);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::setsid();  // no controlling terminal: the door sees a plain pipe
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  RunResult result;
  std::string_view pending = options.stdin_data;
  int in_fd = in_pipe[1];
  if (pending.empty()) {
    ::close(in_fd);
    in_fd = -1;
  } else {
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  int fds_open = 2;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  bool killed = false;
  while (fds_open > 0 || in_fd >= 0) {
    pollfd p[3];
    int n = 0;
    if (out_pipe[0] >= 0) p[n++] = {out_pipe[0], POLLIN, 0};
    if (err_pipe[0] >= 0) p[n++] = {err_pipe[0], POLLIN, 0};
    if (in_fd >= 0) p[n++] = {in_fd, POLLOUT, 0};
    const int ready = ::poll(p, static_cast<nfds_t>(n), 200);
    if (std::chrono::steady_clock::now() > deadline && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    if (ready <= 0) continue;
    for (int i = 0; i < n; ++i) {
      if (p[i].revents == 0) continue;
      if (p[i].fd == in_fd) {
        const ssize_t w = ::write(in_fd, pending.data(), pending.size());
        if (w > 0) pending.remove_prefix(static_cast<std::size_t>(w));
        if (w < 0 && errno != EAGAIN) pending = {};
        if (pending.empty()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[4096];
      const ssize_t r = ::read(p[i].fd, buf, sizeof buf);
      std::string& sink = p[i].fd == out_pipe[0] ? result.out : result.err;
      if (r > 0) {
        sink.append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        ::close(p[i].fd);
        (p[i].fd == out_pipe[0] ? out_pipe[0] : err_pipe[0]) = -1;
        --fds_open;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace testing_support
