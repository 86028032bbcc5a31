// The composition root: reads the host options, builds the platform and the door units in
// their order, runs the start-up and the name restore, and turns every way of ending into an
// exit code.
#pragma once

#include <string>
#include <vector>

namespace app {

inline constexpr int kUsageExit = 64;

// argv as the process got it (argv[0] first). Returns the exit code.
int RunProgram(const std::vector<std::string>& argv);

// The DOS command tail: the parameters joined and split again at runs of bytes 0 to 32.
std::vector<std::string> SplitCommandTail(const std::vector<std::string>& args);

}  // namespace app
