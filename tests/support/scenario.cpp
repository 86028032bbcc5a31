#include "support/scenario.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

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
  if (std::getenv("HALCYONE_TEST_GATE") != nullptr) {
    env.push_back(std::string("LD_PRELOAD=") + HALCYONE_STARTUP_GATE);
    // The sanitizers' runtime wants to be first in the door's library list; the gate has none.
    asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
  }
#endif
  if (!asan.empty()) env.push_back("ASAN_OPTIONS=" + asan);
  return env;
}

RunResult RunDoor(const std::vector<std::string>& args, const RunOptions& options) {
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
