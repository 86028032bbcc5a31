// The host's notes for the door, over the lines the program prepared for COM1 to COM4 and the
// host directories DOS names stand for.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/host_files.h"
#include "platform/host_notes.h"
#include "platform/line/lazy_line.h"

namespace app {

class LineNotes final : public platform::HostNotes {
 public:
  // lines: nullptr where nothing is wired; wiring: the ENDPOINT text of each --comN.
  LineNotes(const std::array<std::unique_ptr<platform::line::LazyLine>, 4>& lines,
            const std::array<std::string, 4>& wiring, const platform::host::DosPaths& paths)
      : lines_(lines), wiring_(wiring), paths_(paths) {}

  platform::LineState Line(int com) const override;
  std::string Wiring(int com) const override;
  std::string HostDirectory(std::string_view dos_dir) const override;

 private:
  const std::array<std::unique_ptr<platform::line::LazyLine>, 4>& lines_;
  const std::array<std::string, 4>& wiring_;
  const platform::host::DosPaths& paths_;
};

}  // namespace app
