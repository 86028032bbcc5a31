// The composition root: reads the host options, builds the platform and the door units in
// their order, runs the start-up and the name restore, and turns every way of ending into an
// exit code.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/host/host_keyboard.h"
#include "platform/host/terminal_caps.h"
#include "platform/host/terminal_view.h"
#include "platform/host/text_console.h"
#include "platform/host_control.h"
#include "platform/host_notes.h"
#include "platform/line/endpoint.h"
#include "platform/machine.h"
#include "platform/pc/pc.h"
#include "platform/process.h"
#include "platform/system_time.h"

namespace app {

inline constexpr int kUsageExit = 64;
// An end the door did not choose: an exception nothing expected.
inline constexpr int kInternalFailureExit = 70;

// argv as the process got it (argv[0] first). Returns the exit code.
int RunProgram(const std::vector<std::string>& argv);

// The DOS command tail: the parameters joined and split again at runs of bytes 0 to 32.
std::vector<std::string> SplitCommandTail(const std::vector<std::string>& args);

// The host terminal while the door runs: the live view of the local screen and the keyboard
// handing over each key as typed. Restore puts both back (once; again does nothing), and so
// does the destructor, so no way out leaves the terminal changed.
class HostTerminal {
 public:
  // No terminal: a headless console.
  HostTerminal() = default;
  // Draws console on out_fd, the terminal caps describe, and reads keys from keyboard_fd a key
  // at a time.
  HostTerminal(platform::host::TextConsole& console, int keyboard_fd, int out_fd,
               platform::host::TerminalCaps caps);
  // Restores, and leaves the console without a view.
  ~HostTerminal();
  HostTerminal(const HostTerminal&) = delete;
  HostTerminal& operator=(const HostTerminal&) = delete;

  void Restore();
  // Catches up on what the view missed while the program waited in the host (a resize).
  void Idle();
  // Whether the local screen is shown in the host terminal.
  bool Shown() const { return view_ != nullptr; }

 private:
  platform::host::TextConsole* console_ = nullptr;
  std::optional<platform::host::TerminalKeyMode> key_mode_;
  // On the heap, and only with a terminal: the view holds a whole screen's state, which a
  // headless run would otherwise clear on its stack for nothing.
  std::unique_ptr<platform::host::TerminalView> view_;
};

// What one run of the door stands on. RunProgram builds it from the host; tests build their own.
struct DoorHost {
  platform::Files& files;
  platform::SystemTime& time_of_day;
  platform::Heap& heap;
  platform::host::TextConsole& console;
  platform::HostControl& control;
  platform::pc::Pc& pc;
  // What COM1..COM4 are wired to (nullptr: nothing); each drains at the end.
  std::array<platform::line::Endpoint*, platform::kComPorts> lines{};
  HostTerminal& terminal;
  // Where "Runtime error N at PLACE." goes once the terminal is back: standard output, or
  // standard error while the caller is on standard output, or nullptr: nowhere (standard error
  // is the caller's connection too).
  std::FILE* stop_messages = stdout;
  // Where the program's own "halcyone: " lines go.
  platform::Diagnostics* diagnostics = nullptr;
  // What the door may ask of the host to say why it ended; nullptr: what the lines say of
  // themselves.
  const platform::HostNotes* notes = nullptr;
  // The stop text goes to diagnostics as well (a log that is not standard error, or standard
  // error that is the caller's connection); stop_messages may then be nullptr.
  bool stop_text_to_diagnostics = false;
};

struct DoorRun {
  platform::CommandLine command_line;
  std::string screen_dump;   // a path, "-", or empty for none
  std::string session_dump;  // a path, or empty for none
};

// Builds the door units over host, runs the start-up and the name restore, and on every end
// (a Halt, a run-time error stop, an exception nothing expected) puts the terminal back,
// prints the stop message, releases the port, lets the caller's owed output drain, says which
// line failed on a write, prints the reason a Halt carries and writes the dumps, in that order.
// Returns the exit code. An exception nothing expected is caught here once all of that has been
// done: it leaves one "halcyone: " line on host.diagnostics (standard error when null) and the exit
// code kInternalFailureExit, which the session dump gives too.
int RunDoor(DoorHost& host, const DoorRun& run);

}  // namespace app
