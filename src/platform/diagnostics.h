// Where the program's own lines go ("halcyone: " and what happened): one whole line at a time,
// each in one write, so lines of doors on other nodes never mix with it. Not a stream: the door
// starts and ends without the standard streams, whose start-up would cost more than its work.
#pragma once

#include <string_view>

namespace platform {

class Diagnostics {
 public:
  virtual ~Diagnostics() = default;
  // One whole line, given without its line end.
  virtual void Line(std::string_view line) = 0;
};

// Standard error.
class StderrDiagnostics final : public Diagnostics {
 public:
  void Line(std::string_view line) override;
};

// The one standard-error sink; it has no state.
StderrDiagnostics& StderrLines();

// Writes all of bytes to fd, again after an interruption; stops where the descriptor takes no
// more (false, errno saying why), which a line for a log leaves at that: it must never hold up
// or end the door.
bool WriteWhole(int fd, std::string_view bytes);

}  // namespace platform
