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
#include "bench/serial_door.h"
#include "main/ansi_preview.h"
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

using SerialDoor = serial_door::Door;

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
    SerialDoor door(&line);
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
