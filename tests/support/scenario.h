// Running the built door in a temporary node directory, for scenario tests.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace testing_support {

struct RunResult {
  int exit_code = -1;  // the exit status, or 128 + signal
  std::string out;     // standard output
  std::string err;     // standard error
};

struct RunOptions {
  std::string cwd;           // working directory; empty is the current one
  std::string stdin_data;    // fed to standard input, then closed
  std::string argv0;         // the invocation name; empty is the binary's path
  std::string binary;        // empty is the door (DoorBinary)
  int timeout_seconds = 60;  // killed with SIGKILL after this
};

// Runs the binary with args and waits for it.
RunResult RunHalcyone(const std::vector<std::string>& args, const RunOptions& options = {});

// The door built beside the tests.
std::string DoorBinary();

// A gate the door waits at, in the first open of one of its files (by default its control file,
// early in the start-up), until the test lets it on. A door started while the gate lives, with
// DoorEnvironment (RunHalcyone does), is preloaded with tests/support/startup_gate_preload, which
// reads the gate's FIFO to its end before that open; the door itself never waits on a file.
class DoorGate {
 public:
  explicit DoorGate(const TempDir& dir, const std::string& file = "HALCYONE.CTL");
  ~DoorGate();
  DoorGate(const DoorGate&) = delete;
  DoorGate& operator=(const DoorGate&) = delete;
  // True once the door is waiting at the gate (it has the FIFO open), within kPatience.
  bool Holding();
  // Lets the door on.
  void Release() { writer_.Reset(); }

 private:
  std::string path_;
  UniqueFd writer_;
};

// The system log as the door sees it, on a socket of the test's own: a door started while this
// lives, with DoorEnvironment, is preloaded with tests/support/startup_gate_preload, which
// sends its connection to /dev/log here. The real /dev/log is never touched.
class TestSyslog {
 public:
  explicit TestSyslog(const TempDir& dir);
  ~TestSyslog();
  TestSyslog(const TestSyslog&) = delete;
  TestSyslog& operator=(const TestSyslog&) = delete;
  // The messages that have come, each as sent ("<29>Dec 25 ... halcyone[PID]: node N: ..."),
  // once each; waits up to timeout for the first when none has come yet.
  std::vector<std::string> Take(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
  // The socket's path, for a sink in the test's own process to send to.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  UniqueFd socket_;
};

// The environment to start the door with: the test's own without any preload, and with the
// gate's preload while a DoorGate or a TestSyslog lives.
std::vector<std::string> DoorEnvironment();
// The door's command line with args, for a Process.
std::vector<std::string> DoorCommand(const std::vector<std::string>& args);
// Where the tests run under an emulator (a cross build) and program is built for the target,
// turns the program to start and its argument vector (argv[0] the invocation name) into the
// emulator's; elsewhere leaves them. Every process runner calls it before it forks. A runner
// that passes an environment of its own passes it too: a preload in it goes to the program.
void PrefixEmulator(std::string& program, std::vector<std::string>& argv,
                    std::vector<std::string>* env = nullptr);
// The words that start program, for a command line or a wrapper (env, setpriv): the emulator's
// and then program where PrefixEmulator would prefix it, else program alone.
std::vector<std::string> CommandFor(const std::string& program);

}  // namespace testing_support
