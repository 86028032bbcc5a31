// halcyone_screen_sender ENDPOINT BYTES: sends a screen of BYTES bytes (lines of 63 characters
// and a line end) through the door's UART driver and the emulated 16550 at 115200 bit/s to a
// real line opened from ENDPOINT, as the door shows a screen file, then drains and ends. Run
// under strace, it shows how many system calls a screen costs on each kind of line. It prints
// nothing (standard output may be the line); its exit code is 0 when every byte was handed on.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "door/session_state.h"
#include "main/door_units.h"
#include "platform/host/budget_heap.h"
#include "platform/host/host_files.h"
#include "platform/host/host_time.h"
#include "platform/host/text_console.h"
#include "platform/line/endpoints.h"
#include "platform/line/lazy_line.h"
#include "platform/pc/pc.h"

namespace {

constexpr int32_t kSpeed = 115200;

struct Platform {
  explicit Platform(platform::line::Endpoint* line) : pc(Config(line)) {}
  static platform::pc::PcConfig Config(platform::line::Endpoint* line) {
    platform::pc::PcConfig config;
    config.lines[0] = line;
    return config;
  }
  platform::host::DosPaths paths;
  platform::host::HostFiles files{paths};
  platform::host::BudgetHeap heap{393216};
  platform::host::TextConsole console;
  platform::host::HostTime clock;
  platform::CommandLine cmd;
  platform::pc::Pc pc;
};

struct Door : Platform, app::DoorUnits {
  explicit Door(platform::line::Endpoint* line)
      : Platform(line), DoorUnits(console, files, heap, pc, clock, cmd) {
    session.Com_port = 1;
    session.Local = false;
    session.AsyncType = door::AsyncIoTypes::Internal;
    session.graphics = door::ANSI;
    session.lockedbaud = kSpeed;
    console.Window(1, 1, 80, 24);
    comm.AsyncOpenPort();
    comm.AsyncSetBaud(kSpeed);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  const long bytes = std::strtol(argv[2], nullptr, 10);
  platform::line::OpenSettings settings;
  // The line as the program gets one: prepared, then connected as the port opens.
  std::unique_ptr<platform::line::LazyLine> line;
  if (!platform::line::PrepareEndpoint(argv[1], 1, settings, &line) || !line ||
      line->Connect() != platform::line::Connection::Made) {
    return 69;
  }
  {
    Door door(line.get());
    std::string text(63, 'x');
    text += "\r\n";
    for (long sent = 0; sent < bytes; sent += static_cast<long>(text.size())) {
      door.graph.gwrite(bytes - sent < static_cast<long>(text.size())
                            ? text.substr(0, static_cast<std::size_t>(bytes - sent))
                            : text);
    }
    door.uart.ComWaitForClear(1);
    door.pc.FinishOutput();
    line->Drain(5'000'000);
  }
  return line->Failure().empty() ? 0 : 74;
}
