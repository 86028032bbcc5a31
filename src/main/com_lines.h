// The program's serial lines and its say over the emulated PC: what the --comN options wire
// COM1..COM4 to, prepared before the door starts and each connected when the door first opens
// its port, and the host control the PC and the lines are given (the signals' stop, the
// released time slices, the connects).
//
// What a line that cannot be connected means is decided here: an endpoint that cannot be
// opened ends the run with kEndpointUnavailableExit, its "halcyone: " line already said why; one
// that finds no caller is a line without carrier, which the door ends as a carrier loss.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/host/signals.h"
#include "platform/host_control.h"
#include "platform/line/endpoint.h"
#include "platform/line/endpoints.h"
#include "platform/line/lazy_line.h"
#include "platform/machine.h"

namespace app {

// The exit code of a run whose endpoint cannot be opened (EX_UNAVAILABLE).
inline constexpr int kEndpointUnavailableExit = 69;

class ComLines final : public platform::HostControl {
 public:
  using Lines = std::array<std::unique_ptr<platform::line::LazyLine>, platform::kComPorts>;

  ComLines() = default;
  ComLines(const ComLines&) = delete;
  ComLines& operator=(const ComLines&) = delete;

  // Checks each port's ENDPOINT at once and prepares its line (PrepareEndpoint); the lines'
  // waits are given this host. False when one cannot be opened: its line said why, and the
  // run ends with kEndpointUnavailableExit before the door touches a file.
  bool Prepare(const std::array<std::string, platform::kComPorts>& endpoints,
               platform::line::OpenSettings settings = {});

  // What each port is wired to, for the PC (nullptr: nothing).
  std::array<platform::line::Endpoint*, platform::kComPorts> endpoints() const;
  const Lines& lines() const { return lines_; }

  // A signal noted first; then the end a line that could not be connected asked for.
  std::optional<int> StopRequested() const override;
  void GiveUpSlice() override { signals_.GiveUpSlice(); }
  void ConnectLine(std::size_t port) override;
  // What a host wait runs when it wakes without news (the terminal view's catching up on a
  // resize).
  void WhileWaiting() const override { signals_.WhileWaiting(); }
  void SetWhileWaiting(std::function<void()> step) { signals_.SetWhileWaiting(std::move(step)); }

 private:
  platform::host::SignalHost signals_;
  Lines lines_;
  std::optional<int> end_;
};

}  // namespace app
