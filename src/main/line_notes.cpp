#include "main/line_notes.h"

#include <unistd.h>

#include <climits>

namespace app {

namespace {

bool OnePort(int com) {
  return com >= 1 && com <= static_cast<int>(platform::kComPorts);
}

// What a line says of itself: nothing wired (nullptr), failed, its caller there or gone.
platform::LineState StateOf(platform::line::Endpoint* line) {
  if (line == nullptr) return platform::LineState::Unwired;
  if (!line->Failure().empty()) return platform::LineState::Failed;
  // The carrier as the line has it now; its time does not enter into it.
  return line->Lines(0).dcd ? platform::LineState::Caller : platform::LineState::HungUp;
}

}  // namespace

platform::LineState EndpointNotes::Line(int com) const {
  if (!OnePort(com)) return platform::LineState::Unknown;
  return StateOf(lines_[static_cast<std::size_t>(com - 1)]);
}

platform::LineState LineNotes::Line(int com) const {
  if (!OnePort(com)) return platform::LineState::Unknown;
  platform::line::LazyLine* line = lines_[static_cast<std::size_t>(com - 1)].get();
  if (line != nullptr && !line->connected()) return platform::LineState::NoCaller;
  return StateOf(line);
}

std::string LineNotes::Wiring(int com) const {
  if (!OnePort(com)) return "COM" + std::to_string(com);
  return "--com" + std::to_string(com) + "=" + wiring_[static_cast<std::size_t>(com - 1)];
}

std::string LineNotes::HostDirectory(std::string_view dos_dir) const {
  std::string dir = dos_dir.empty() ? std::string(".") : paths_.ToHost(dos_dir);
  if (dir.empty() || dir[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) {
      const std::string base(cwd);
      dir = dir == "." ? base : platform::host::JoinPath(base, dir);
    }
  }
  while (dir.size() > 1 && dir.back() == '/')
    dir.pop_back();
  return dir;
}

}  // namespace app
