// What the host can tell the door about its surroundings, for the line that says why a run
// ended: what each COM port is wired to, and where a DOS directory lies on the host. The door
// asks at the moment it ends, so the reason is made where the end happens.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The state of what a COM port is wired to.
enum class LineState {
  Unknown,   // the host does not say (a test, a tool)
  Unwired,   // nothing is wired to the port
  NoCaller,  // wired, but no caller's connection was made (not yet, or not in time)
  Caller,    // a caller's connection with its carrier
  HungUp,    // a caller's connection that has ended
  Failed,    // the line failed on a write (a full disk); the host says how in its own line
};

class HostNotes {
 public:
  virtual ~HostNotes() = default;
  // The line of COM port com (1 to 4).
  virtual LineState Line(int com) const = 0;
  // The host option that wires COM port com, as given ("--com1=none").
  virtual std::string Wiring(int com) const = 0;
  // The host directory that DOS directory dos_dir names ("" is the current directory).
  virtual std::string HostDirectory(std::string_view dos_dir) const = 0;
};

// Notes from a host that tells nothing: for units used on their own, by tests and tools.
class SilentNotes final : public HostNotes {
 public:
  LineState Line(int) const override { return LineState::Unknown; }
  std::string Wiring(int com) const override { return "COM" + std::to_string(com); }
  std::string HostDirectory(std::string_view dos_dir) const override {
    return dos_dir.empty() ? "the current directory" : std::string(dos_dir);
  }
};

// The one silent host; it has no state.
inline SilentNotes& Silent() {
  static SilentNotes notes;
  return notes;
}

}  // namespace platform
