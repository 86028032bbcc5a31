// halcyone-ansi as a whole process on the corpus four times over, beside libvterm rendering
// the same bytes as a whole process (halcyone_vterm_peer); and halcyone-ansi's peak memory on
// a small and a large file.
//
// The input is what halcyone-ansi shows of each corpus file (the text before its SUB, without
// the SAUCE record), joined: the files' own SUBs would end a joined file at its first part.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "bench/processes.h"
#include "main/ansi_preview.h"

namespace {

namespace fs = std::filesystem;

struct Inputs {
  fs::path dir;
  fs::path small, large;
  std::size_t small_bytes = 0, large_bytes = 0;
  Inputs() {
    std::string t = (fs::temp_directory_path() / "halcyone-preview-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr || bench_support::Corpus().empty()) return;
    dir = t;
    std::string text;
    for (const std::string& f : bench_support::Corpus())
      text += app::ShownText(f);
    std::string four;
    for (int i = 0; i < 4; ++i)
      four += text;
    large = dir / "corpus4.ans";
    std::ofstream(large, std::ios::binary) << four;
    large_bytes = four.size();
    const std::string_view first = app::ShownText(bench_support::Corpus().front());
    small = dir / "small.ans";
    std::ofstream(small, std::ios::binary) << first;
    small_bytes = first.size();
  }
  ~Inputs() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

const Inputs& TheInputs() {
  static const Inputs inputs;
  return inputs;
}

// Both write the final screen as text to a file, so their standard output stays empty.
std::vector<std::string> PreviewArgs(const fs::path& input) {
  return {HALCYONE_ANSI_BIN, input.string(), "--console=headless",
          "--screen-dump=" + (TheInputs().dir / "screen.txt").string()};
}

std::vector<std::string> PeerArgs(const fs::path& input) {
  return {HALCYONE_VTERM_PEER_BIN, input.string(), (TheInputs().dir / "peer.txt").string()};
}

// The time column is halcyone-ansi's; the counters are the medians of both.
void BM_PreviewProcess(benchmark::State& state) {
  const Inputs& in = TheInputs();
  if (in.large.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  std::vector<double> ours, peer;
  if (!bench_support::RunInTurns(
          state,
          [&](int* status) {
            return bench_support::TimedSpawn(PreviewArgs(in.large), in.dir, status);
          },
          [&](int* status) {
            return bench_support::TimedSpawn(PeerArgs(in.large), in.dir, status);
          },
          "halcyone-ansi failed", "the libvterm peer failed", &ours, &peer)) {
    return;
  }
  const double bytes = static_cast<double>(in.large_bytes);
  state.counters["input_MB"] = bytes / 1e6;
  state.counters["ours_MBps"] = bytes / bench_support::Median(ours) / 1e6;
  state.counters["vterm_MBps"] = bytes / bench_support::Median(peer) / 1e6;
  state.counters["ratio"] = bench_support::Median(peer) / bench_support::Median(ours);
}
BENCHMARK(BM_PreviewProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

void BM_PreviewPeakMemory(benchmark::State& state) {
  const Inputs& in = TheInputs();
  if (in.large.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  long small = 0, large = 0, peer_small = 0, peer_large = 0;
  for (auto _ : state) {
    const long s = bench_support::PeakRssKib(in.dir, PreviewArgs(in.small));
    const long l = bench_support::PeakRssKib(in.dir, PreviewArgs(in.large));
    if (s < 0 || l < 0) {
      state.SkipWithError("halcyone-ansi failed");
      return;
    }
    small = std::max(small, s);
    large = std::max(large, l);
    peer_small = std::max(peer_small, bench_support::PeakRssKib(in.dir, PeerArgs(in.small)));
    peer_large = std::max(peer_large, bench_support::PeakRssKib(in.dir, PeerArgs(in.large)));
  }
  state.counters["small_bytes"] = static_cast<double>(in.small_bytes);
  state.counters["large_bytes"] = static_cast<double>(in.large_bytes);
  state.counters["small_KiB"] = static_cast<double>(small);
  state.counters["large_KiB"] = static_cast<double>(large);
  state.counters["vterm_small_KiB"] = static_cast<double>(peer_small);
  state.counters["vterm_large_KiB"] = static_cast<double>(peer_large);
}
BENCHMARK(BM_PreviewPeakMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
