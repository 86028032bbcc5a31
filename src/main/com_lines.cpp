/*
 * Prepares one lazily connected line per COM port, gives the emulated PC plain pointers to them,
 * and turns a failed connect into an exit code that StopRequested then reports.
 */
#include "main/com_lines.h"

namespace app {

bool ComLines::Prepare(const std::array<std::string, platform::kComPorts>& endpoints,
                       platform::line::OpenSettings settings) {
  settings.host = this;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    // Index 0 is COM1, hence i + 1; the first failure leaves the later ports unprepared.
    if (!platform::line::PrepareEndpoint(endpoints[i], static_cast<int>(i + 1), settings,
                                         &lines_[i])) {
      return false;
    }
  }
  return true;
}

std::array<platform::line::Endpoint*, platform::kComPorts> ComLines::endpoints() const {
  std::array<platform::line::Endpoint*, platform::kComPorts> wired{};
  for (std::size_t i = 0; i < lines_.size(); ++i)
    wired[i] = lines_[i].get();
  return wired;
}

std::optional<int> ComLines::StopRequested() const {
  if (const std::optional<int> code = signals_.StopRequested()) return code;
  return end_;
}

void ComLines::ConnectLine(std::size_t port) {
  if (port >= lines_.size() || !lines_[port]) return;
  // The first failure fixes the code; later ones leave end_ alone.
  if (lines_[port]->Connect() == platform::line::Connection::Failed && !end_)
    end_ = kEndpointUnavailableExit;
}

}  // namespace app
