// The local ANSI interpreter's throughput on the corpus, beside libvterm rendering the same
// bytes on an 80x25 screen, in one binary. The two take turns, one pass over the corpus each
// per iteration (who goes first alternates), so that both meet the same machine; the figure is
// the ratio of each pair.
#include <benchmark/benchmark.h>

extern "C" {
#include <vterm.h>
}

#include <chrono>
#include <vector>

#include "bench/corpus.h"
#include "bench/processes.h"
#include "door/ansi.h"
#include "main/ansi_preview.h"
#include "platform/host/text_console.h"

namespace {

std::size_t CorpusBytes() {
  std::size_t n = 0;
  for (const std::string& f : bench_support::Corpus())
    n += app::ShownText(f).size();
  return n;
}

void Interpreter() {
  for (const std::string& file : bench_support::Corpus()) {
    platform::host::TextConsole console;
    console.Window(1, 1, 80, 24);
    door::Ansi ansi(console);
    ansi.ANSi_Write_Str(app::ShownText(file));
    benchmark::DoNotOptimize(console.At(1, 1));
  }
}

void Libvterm() {
  for (const std::string& file : bench_support::Corpus()) {
    VTerm* vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 0);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    const std::string_view bytes = app::ShownText(file);
    vterm_input_write(vt, bytes.data(), bytes.size());
    VTermScreenCell cell;
    vterm_screen_get_cell(screen, VTermPos{0, 0}, &cell);
    benchmark::DoNotOptimize(cell);
    vterm_free(vt);
  }
}

double Timed(void (*pass)(), int* status) {
  const auto start = std::chrono::steady_clock::now();
  pass();
  *status = 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The time column is the interpreter's.
void BM_AnsiInterpreter(benchmark::State& state) {
  if (bench_support::Corpus().empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  std::vector<double> ours, peer;
  if (!bench_support::RunInTurns(
          state, [](int* status) { return Timed(Interpreter, status); },
          [](int* status) { return Timed(Libvterm, status); }, "", "", &ours, &peer)) {
    return;
  }
  bench_support::SetPairedCounters(state, static_cast<double>(CorpusBytes()), ours, peer);
}
BENCHMARK(BM_AnsiInterpreter)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace
