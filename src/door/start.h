// The command line, the help screen and the local login.
#pragma once

#include <string>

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
  // For a BBS's log, when the invocation-name check ends the run: the name and every word the
  // door got, each in brackets, so a word a shell should have taken apart (a stray quote)
  // shows as it came.
  std::string WhyNoConfig() const;

 private:
  Session& s_;
  platform::Console& console_;
  const platform::CommandLine& cmd_;
};

}  // namespace door
