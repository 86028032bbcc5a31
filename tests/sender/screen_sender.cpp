// halcyone_screen_sender ENDPOINT BYTES: sends a screen of BYTES bytes (lines of 63 characters
// and a line end) through the door's UART driver and the emulated 16550 at 115200 bit/s to a
// real line opened from ENDPOINT, as the door shows a screen file, then drains and ends. Run
// under strace, it shows how many system calls a screen costs on each kind of line. It prints
// nothing (standard output may be the line); its exit code is 0 when every byte was handed on.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/serial_door.h"
#include "platform/line/endpoints.h"
#include "platform/line/lazy_line.h"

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
    serial_door::Door door(line.get());
    std::string text(63, 'x');
    text += "\r\n";
    for (long sent = 0; sent < bytes; sent += static_cast<long>(text.size())) {
      door.graph.gwrite(bytes - sent < static_cast<long>(text.size())
                            ? text.substr(0, static_cast<std::size_t>(bytes - sent))
                            : text);
    }
    door.Drain();
    line->Drain(5'000'000);
  }
  return line->Failure().empty() ? 0 : 74;
}
