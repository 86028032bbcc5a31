// The serial path: bytes from gwrite through I_ComWrite, the output ring, the interrupt
// handler and the 16550 model to a line that drops what it is sent, at 115200 bit/s with the
// 32-byte output ring the dispatcher opens. Reported in host time (bytes per second) and in
// the machine's virtual time (how much of the time the output waited a character was on the
// wire).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/corpus.h"
#include "door/session_state.h"
#include "main/ansi_preview.h"
#include "main/door_units.h"
#include "platform/host/budget_heap.h"
#include "platform/host/host_files.h"
#include "platform/host/host_time.h"
#include "platform/host/text_console.h"
#include "platform/line/endpoint.h"
#include "platform/pc/pc.h"

// Under callgrind the timed part alone is counted (bench.sh turns that into instructions per
// byte); elsewhere the requests cost a few instructions per iteration and do nothing.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define HALCYONE_COUNT_TOGGLE() CALLGRIND_TOGGLE_COLLECT
#else
#define HALCYONE_COUNT_TOGGLE()
#endif

namespace {

constexpr int32_t kSpeed = 115200;

// A caller who takes everything at once: carrier and CTS up, nothing typed, every byte
// dropped. It keeps the virtual time at which the last byte left the UART.
class NullLine : public platform::line::Endpoint {
 public:
  void Send(uint8_t, uint64_t at_us) override {
    last_at_us = at_us;
    ++sent;
  }
  std::optional<uint8_t> Receive(uint64_t) override { return std::nullopt; }
  platform::line::ModemLines Lines(uint64_t) override { return {true, true, true, false}; }
  void SetControl(bool, bool) override {}
  void SetFormat(const platform::line::LineFormat&) override {}

  uint64_t sent = 0;
  uint64_t last_at_us = 0;
};

// The host side the door units stand on, with the null line on COM1.
struct SerialPlatform {
  explicit SerialPlatform(NullLine& line) : pc(Config(line)) {}
  static platform::pc::PcConfig Config(NullLine& line) {
    platform::pc::PcConfig config;
    config.lines[0] = &line;
    return config;
  }

  platform::host::DosPaths paths;
  platform::host::HostFiles files{paths};
  platform::host::BudgetHeap heap{393216};
  platform::host::TextConsole console;
  platform::host::HostTime time_of_day;
  platform::CommandLine cmd;
  platform::pc::Pc pc;
};

// The door's units as the program wires them, with a caller in ANSI mode on COM1.
struct SerialDoor : SerialPlatform, app::DoorUnits {
  explicit SerialDoor(NullLine& line)
      : SerialPlatform(line), DoorUnits(console, files, heap, pc, time_of_day, cmd) {
    session.Com_port = 1;
    session.Local = false;
    session.AsyncType = door::AsyncIoTypes::Internal;
    session.graphics = door::ANSI;
    session.lockedbaud = kSpeed;
    console.Window(1, 1, 80, 24);  // row 25 is the status line's
    comm.AsyncOpenPort();
    comm.AsyncSetBaud(kSpeed);
  }
  // The output ring and the UART emptied, as at the end of a run.
  void Drain() {
    uart.ComWaitForClear(1);
    pc.FinishOutput();
  }
};

// The corpus as a door shows a screen file: one gwrite per line, the line feed included.
const std::vector<std::string_view>& Lines() {
  static const std::vector<std::string_view> lines = [] {
    std::vector<std::string_view> out;
    for (const std::string& file : bench_support::Corpus()) {
      std::string_view rest = app::ShownText(file);
      while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::size_t n = end == std::string_view::npos ? rest.size() : end + 1;
        out.push_back(rest.substr(0, n));
        rest.remove_prefix(n);
      }
    }
    return out;
  }();
  return lines;
}

void BM_SerialPath(benchmark::State& state) {
  if (Lines().empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  uint64_t bytes = 0;
  uint64_t sent = 0;
  double busy_ns = 0;
  double waited_ns = 0;
  for (auto _ : state) {
    state.PauseTiming();
    NullLine line;
    SerialDoor door(line);
    const uint64_t start_ns = door.pc.now_ns();
    const uint64_t char_ns = door.pc.uart(0).CharacterTimeNs();
    state.ResumeTiming();
    HALCYONE_COUNT_TOGGLE();

    for (std::string_view text : Lines()) {
      door.graph.gwrite(text);
      bytes += text.size();
    }
    door.Drain();

    HALCYONE_COUNT_TOGGLE();
    state.PauseTiming();
    // From the first gwrite to the end of the last character the output was waiting; the
    // wire carried a character for sent character times of it. The line is told the end of
    // a character in whole microseconds, so the end is taken a microsecond late: the share
    // is never overstated.
    sent += line.sent;
    busy_ns += static_cast<double>(line.sent * char_ns);
    waited_ns +=
        static_cast<double>((line.last_at_us + 1) * platform::pc::kNanosPerMicro - start_ns);
    state.ResumeTiming();
  }
  if (sent != bytes) state.SkipWithError("the line did not get every byte");
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  // The bytes one iteration sends: what bench.sh divides the instruction count of one by.
  state.counters["bytes"] =
      static_cast<double>(bytes) /
      static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["line_use_pct"] = waited_ns > 0 ? 100.0 * busy_ns / waited_ns : 0.0;
}
BENCHMARK(BM_SerialPath)->Unit(benchmark::kMillisecond);

}  // namespace
