// Running the built door in a temporary node directory, for scenario tests.
#pragma once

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
RunResult RunDoor(const std::vector<std::string>& args, const RunOptions& options = {});

// The door built beside the tests.
std::string DoorBinary();
// The door's command line with args, for a Process.
std::vector<std::string> DoorCommand(const std::vector<std::string>& args);

}  // namespace testing_support
