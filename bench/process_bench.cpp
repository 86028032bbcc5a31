// One whole name restore as a process, beside the same restore done by a shell one-liner with
// sed and rm; and the peak memory of one whole run.
//
// The restores run in a node directory on the disk (the temporary directory, where the
// door's fsyncs reach the device) and, where there is one, on a memory file system
// (/dev/shm, where they cost nothing), so the process's own cost can be told from the
// device's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/processes.h"

namespace {

namespace fs = std::filesystem;

struct Node {
  fs::path dir;
  explicit Node(const fs::path& base) {
    std::string t = (base / "halcyone-bench-XXXXXX").string();
    if (::mkdtemp(t.data()) != nullptr) dir = t;
  }
  ~Node() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  void Reset() const {
    std::ofstream drop(dir / "door.sys", std::ios::binary | std::ios::trunc);
    for (int i = 1; i <= 52; ++i)
      drop << (i == 10 ? "The Wanderer" : "x") << "\r\n";
    std::ofstream old(dir / "oldname.1", std::ios::binary | std::ios::trunc);
    old << "John Smith\r\n";
  }
};

fs::path DiskBase() {
  return fs::temp_directory_path();
}

fs::path MemoryBase() {
  std::error_code ec;
  return fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::path();
}

std::vector<std::string> DoorArgs(const Node& node) {
  return {HALCYONE_BIN, "/DDOORSYS",         "/P" + node.dir.string() + "\\", "/N1", "/L",
          "/!x",        "--console=headless"};
}

std::vector<std::string> SedArgs() {
  return {"/bin/sh", "-c", "sed -i -e '10r oldname.1' -e '10d' door.sys && rm oldname.1"};
}

// The door and the one-liner in turns, each in a node set up again (untimed) before it. The
// time column is the door's; the counters are the medians of both and their ratio (on a
// shared machine a few runs wait for the device or the processor, and the median shows what a
// run costs).
double TimedRun(const Node& node, const std::vector<std::string>& args, int* status) {
  node.Reset();
  return bench_support::TimedSpawn(args, node.dir, status);
}

void BM_Restore(benchmark::State& state, fs::path (*base)()) {
  const fs::path dir = base();
  if (dir.empty()) {
    state.SkipWithError("no such file system here");
    return;
  }
  const Node node(dir);
  if (node.dir.empty()) {
    state.SkipWithError("cannot make a node directory");
    return;
  }
  std::vector<double> door_times;
  std::vector<double> sed_times;
  if (!bench_support::RunInTurns(
          state, [&](int* status) { return TimedRun(node, DoorArgs(node), status); },
          [&](int* status) { return TimedRun(node, SedArgs(), status); }, "the door failed",
          "the one-liner failed", &door_times, &sed_times)) {
    return;
  }
  const double door_ms = bench_support::Median(door_times) * 1e3;
  const double sed_ms = bench_support::Median(sed_times) * 1e3;
  state.counters["door_ms"] = door_ms;
  state.counters["sed_ms"] = sed_ms;
  state.counters["ratio"] = door_ms / sed_ms;
}
BENCHMARK_CAPTURE(BM_Restore, disk, DiskBase)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Restore, memory, MemoryBase)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(1.0);

// The whole run's peak resident size.
void BM_DoorPeakMemory(benchmark::State& state) {
  const Node node(DiskBase());
  long peak_kib = 0;
  for (auto _ : state) {
    node.Reset();
    const long kib = bench_support::PeakRssKib(node.dir, DoorArgs(node));
    if (kib < 0) {
      state.SkipWithError("the door failed");
      return;
    }
    peak_kib = std::max(peak_kib, kib);
  }
  state.counters["peak_KiB"] = static_cast<double>(peak_kib);
}
BENCHMARK(BM_DoorPeakMemory)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
