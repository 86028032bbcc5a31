#include "support/scenario.h"

#include <chrono>
#include <cstdlib>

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

RunResult RunDoor(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> command = DoorCommand(args);
  if (!options.binary.empty()) command[0] = options.binary;
  Process door(command, {.cwd = options.cwd,
                         .argv0 = options.argv0,
                         .pipe_in = true,
                         .pipe_out = true,
                         .pipe_err = true});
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
