// The command line, the help screen and the local login.
#pragma once

#include "door/session_state.h"
#include "door/str.h"
#include "platform/console.h"
#include "platform/process.h"

namespace door {

class Start {
 public:
  Start(Session& session, platform::Console& console, const platform::CommandLine& command_line)
      : s_(session), console_(console), cmd_(command_line) {}

  // Applies every parameter in order, then the control-file and node defaults.
  void checkparameters();
  // Writes the help screen to the local console and ends the program with exit code 0.
  [[noreturn]] void showparameters();
  // Asks the person at the local keyboard for a name; an empty reply is the sysop.
  void local_login();

 private:
  Session& s_;
  platform::Console& console_;
  const platform::CommandLine& cmd_;
};

}  // namespace door
