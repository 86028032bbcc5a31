// The built door as a child process for scenario tests that hand it descriptors.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"
#include "support/scenario.h"

namespace testing_support {

// The door with standard input and output where the test wants them (else /dev/null), its
// errors on a pipe (errors(), whole once Wait has returned), every descriptor not marked
// close-on-exec inherited, and the environment DoorEnvironment gives (a DoorGate's preload
// while one lives). Killed and reaped at the end if it is still running.
class DoorProcess : public Process {
 public:
  // argv0 is the invocation name; empty is the binary's path.
  DoorProcess(const std::vector<std::string>& args, const std::string& cwd, int in = -1,
              int out = -1, const std::string& argv0 = "")
      : Process(DoorCommand(args), {.cwd = cwd,
                                    .argv0 = argv0,
                                    .in = in,
                                    .out = out,
                                    .pipe_err = true,
                                    .environment = DoorEnvironment()}) {}

  // Reads standard error while the door runs until it holds marker; false at kPatience.
  bool ErrorsShow(const std::string& marker) { return ReadErrorsUntil(marker); }
};

}  // namespace testing_support
