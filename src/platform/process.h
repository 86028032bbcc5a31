// The command tail and the invocation name, as DOS reports them to a program.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct CommandLine {
  // The blank-separated words of the command tail, in order (ParamStr 1..ParamCount).
  std::vector<std::string> params;
  // The program's own file name as the system reports it (ParamStr 0); may be empty.
  std::string invocation_name;
};

}  // namespace platform
