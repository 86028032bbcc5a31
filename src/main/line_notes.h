// The host's notes for the door, over the lines wired to COM1 to COM4 and the host directories
// DOS names stand for.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/host_files.h"
#include "platform/host_notes.h"
#include "platform/line/endpoint.h"
#include "platform/line/lazy_line.h"
#include "platform/machine.h"

namespace app {

// Notes from the lines alone, for a host that has nothing else to say (a test's): a line is
// taken to have had its caller, and DOS directories are named as they are.
class EndpointNotes final : public platform::HostNotes {
 public:
  explicit EndpointNotes(const std::array<platform::line::Endpoint*, platform::kComPorts>& lines)
      : lines_(lines) {}

  platform::LineState Line(int com) const override;
  std::string Wiring(int com) const override { return "COM" + std::to_string(com); }
  std::string HostDirectory(std::string_view dos_dir) const override {
    return std::string(dos_dir);
  }

 private:
  const std::array<platform::line::Endpoint*, platform::kComPorts>& lines_;
};

// The program's notes: the lines it prepared, each knowing whether a caller's connection was
// made, the host options that wired them, and the host's directories.
class LineNotes final : public platform::HostNotes {
 public:
  // lines: nullptr where nothing is wired; wiring: the ENDPOINT text of each --comN.
  LineNotes(const std::array<std::unique_ptr<platform::line::LazyLine>, platform::kComPorts>& lines,
            const std::array<std::string, platform::kComPorts>& wiring,
            const platform::host::DosPaths& paths)
      : lines_(lines), wiring_(wiring), paths_(paths) {}

  platform::LineState Line(int com) const override;
  std::string Wiring(int com) const override;
  std::string HostDirectory(std::string_view dos_dir) const override;

 private:
  const std::array<std::unique_ptr<platform::line::LazyLine>, platform::kComPorts>& lines_;
  const std::array<std::string, platform::kComPorts>& wiring_;
  const platform::host::DosPaths& paths_;
};

}  // namespace app
