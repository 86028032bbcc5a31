// The local ANSI interpreter's throughput on the corpus, beside libvterm rendering the same
// bytes on an 80x25 screen.
#include <benchmark/benchmark.h>

extern "C" {
#include <vterm.h>
}

#include "bench/corpus.h"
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

void BM_AnsiInterpreter(benchmark::State& state) {
  if (bench_support::Corpus().empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  for (auto _ : state) {
    for (const std::string& file : bench_support::Corpus()) {
      platform::host::TextConsole console;
      console.Window(1, 1, 80, 24);
      door::Ansi ansi(console);
      ansi.ANSi_Write_Str(app::ShownText(file));
      benchmark::DoNotOptimize(console.At(1, 1));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CorpusBytes()));
}
BENCHMARK(BM_AnsiInterpreter)->Unit(benchmark::kMillisecond);

void BM_Libvterm(benchmark::State& state) {
  if (bench_support::Corpus().empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  for (auto _ : state) {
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
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CorpusBytes()));
}
BENCHMARK(BM_Libvterm)->Unit(benchmark::kMillisecond);

}  // namespace
