#include "support/scenario.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace testing_support {

std::string DoorBinary() {
#ifdef HALCYONE_BIN
  return HALCYONE_BIN;
#else
  const char* env = std::getenv("HALCYONE_BIN");
  return env != nullptr ? env : "halcyone";
#endif
}

std::vector<std::string> DoorCommand(const std::vector<std::string>& args) {
  std::vector<std::string> command{DoorBinary()};
  command.insert(command.end(), args.begin(), args.end());
  return command;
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

DoorGate::DoorGate(const TempDir& dir, const std::string& file) : path_(dir.Path("gate.fifo")) {
  if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  ::setenv("HALCYONE_TEST_GATE", path_.c_str(), 1);
  ::setenv("HALCYONE_TEST_GATE_FILE", file.c_str(), 1);
}

DoorGate::~DoorGate() {
  ::unsetenv("HALCYONE_TEST_GATE");
  ::unsetenv("HALCYONE_TEST_GATE_FILE");
}

bool DoorGate::Holding() {
  return Eventually([&] {
    writer_.Reset(::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    return writer_.get() >= 0;
  });
}

TestSyslog::TestSyslog(const TempDir& dir) : path_(dir.Path("log.sock")) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  socket_.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket_.get() < 0 ||
      ::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot bind the test's log socket");
  }
  ::setenv("HALCYONE_TEST_SYSLOG", path_.c_str(), 1);
}

TestSyslog::~TestSyslog() {
  ::unsetenv("HALCYONE_TEST_SYSLOG");
}

std::vector<std::string> TestSyslog::Take(std::chrono::milliseconds timeout) {
  std::vector<std::string> messages;
  int wait_ms = static_cast<int>(timeout.count());
  for (;;) {
    pollfd p{socket_.get(), POLLIN, 0};
    if (::poll(&p, 1, messages.empty() ? wait_ms : 0) <= 0) return messages;
    char buffer[2048];
    const ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, 0);
    if (n < 0) return messages;
    messages.emplace_back(buffer, static_cast<std::size_t>(n));
  }
}

std::vector<std::string> DoorEnvironment() {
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
#ifdef HALCYONE_STARTUP_GATE
  if (std::getenv("HALCYONE_TEST_GATE") != nullptr ||
      std::getenv("HALCYONE_TEST_SYSLOG") != nullptr) {
    env.push_back(std::string("LD_PRELOAD=") + HALCYONE_STARTUP_GATE);
    // The sanitizers' runtime wants to be first in the door's library list; the gate has none.
    asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
  }
#endif
  if (!asan.empty()) env.push_back("ASAN_OPTIONS=" + asan);
  return env;
}

RunResult RunHalcyone(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> command = DoorCommand(args);
  if (!options.binary.empty()) command[0] = options.binary;
  Process door(command, {.cwd = options.cwd,
                         .argv0 = options.argv0,
                         .pipe_in = true,
                         .pipe_out = true,
                         .pipe_err = true,
                         .environment = DoorEnvironment()});
  // Standard input is a pipe, as a BBS leaves it; without data it ends at once.
  if (options.stdin_data.empty()) {
    door.CloseInput();
  } else {
    door.Feed(options.stdin_data);
  }
  RunResult result;
  result.exit_code = door.Wait(std::chrono::seconds(options.timeout_seconds));
  result.out = door.output();
  result.err = door.errors();
  return result;
}

}  // namespace testing_support
