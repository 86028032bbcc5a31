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

// The time column is halcyone-ansi's; the counters are the medians of both and the ratio of
// the pairs.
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
  bench_support::SetPairedCounters(state, bytes, ours, peer);
}
BENCHMARK(BM_PreviewProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(4.0);

// Peak memory varies from run to run by a few tenths of a MiB for the same file, so each file
// runs many times, in turns, and the medians are compared; the spread is the wider of the two
// files' middle halves (first to third quarter of their runs).
void BM_PreviewPeakMemory(benchmark::State& state) {
  const Inputs& in = TheInputs();
  if (in.large.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  std::vector<double> small, large, peer_small, peer_large;
  for (auto _ : state) {
    const long s = bench_support::PeakRssKib(in.dir, PreviewArgs(in.small));
    const long l = bench_support::PeakRssKib(in.dir, PreviewArgs(in.large));
    if (s < 0 || l < 0) {
      state.SkipWithError("halcyone-ansi failed");
      return;
    }
    small.push_back(static_cast<double>(s));
    large.push_back(static_cast<double>(l));
    peer_small.push_back(
        static_cast<double>(bench_support::PeakRssKib(in.dir, PeerArgs(in.small))));
    peer_large.push_back(
        static_cast<double>(bench_support::PeakRssKib(in.dir, PeerArgs(in.large))));
  }
  const auto middle_half = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[(3 * v.size()) / 4] - v[v.size() / 4];
  };
  state.counters["small_bytes"] = static_cast<double>(in.small_bytes);
  state.counters["large_bytes"] = static_cast<double>(in.large_bytes);
  state.counters["small_KiB"] = bench_support::Median(small);
  state.counters["large_KiB"] = bench_support::Median(large);
  state.counters["spread_KiB"] = std::max(middle_half(small), middle_half(large));
  state.counters["vterm_small_KiB"] = bench_support::Median(peer_small);
  state.counters["vterm_large_KiB"] = bench_support::Median(peer_large);
}
BENCHMARK(BM_PreviewPeakMemory)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
