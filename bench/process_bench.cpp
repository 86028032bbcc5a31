// One whole name restore as a process, beside the same restore done by a shell one-liner with
// sed and rm and beside the floor of starting any process; and the peak memory of one whole
// run.
//
// The restores run in a node directory on the disk (the temporary directory, where the
// door's fsyncs reach the device) and, where there is one, on a memory file system
// (/dev/shm, where they cost nothing), so the process's own cost can be told from the
// device's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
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

// The programs a restore is set beside, each started in the node directory: the door's
// whole restore, the durable one-liner that does the same, and the floor of any process (a
// static and a dynamic hello world, and the door's own image doing nothing: --version).
enum Program { kDoor, kSed, kHelloStatic, kHelloDynamic, kVersion, kPrograms };

std::vector<std::string> ProgramArgs(Program p, const Node& node) {
  switch (p) {
    case kDoor:
      return DoorArgs(node);
    case kSed:
      return SedArgs();
    case kHelloStatic:
      return {HALCYONE_HELLO_STATIC_BIN};
    case kHelloDynamic:
      return {HALCYONE_HELLO_DYNAMIC_BIN};
    case kVersion:
      return {HALCYONE_BIN, "--version"};
    case kPrograms:
      break;
  }
  return {};
}

// Seconds one run of p takes, its node set up again (untimed) before it; standard output
// goes to /dev/null.
double TimedRun(Program p, const Node& node, int* status) {
  static const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  node.Reset();
  return bench_support::TimedSpawn(ProgramArgs(p, node), node.dir, status, null_out);
}

// Every program once per iteration, the order turning round each time, so all of them meet
// the same machine: on a shared one the load and the device's queue change from second to
// second. The time column is the door's; the counters are the medians of each program and the
// door's paired ratios to the one-liner and to the dynamic hello world, with their spread.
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
  std::vector<double> times[kPrograms];
  int first = 0;
  for (auto _ : state) {
    for (int k = 0; k < kPrograms; ++k) {
      const auto p = static_cast<Program>((first + k) % kPrograms);
      int status = 0;
      const double t = TimedRun(p, node, &status);
      if (status != 0) {
        state.SkipWithError("a program failed");
        return;
      }
      if (p == kDoor) state.SetIterationTime(t);
      times[p].push_back(t);
    }
    first = (first + 1) % kPrograms;
  }
  const char* names[kPrograms] = {"door_ms", "sed_ms", "hello_static_ms", "hello_dynamic_ms",
                                  "version_ms"};
  for (int p = 0; p < kPrograms; ++p)
    state.counters[names[p]] = bench_support::Median(times[p]) * 1e3;
  // The door's time over the peer's, pair by pair.
  const bench_support::PairedRatio to_sed = bench_support::PairRatios(times[kSed], times[kDoor]);
  state.counters["ratio"] = to_sed.median;
  state.counters["ratio_q1"] = to_sed.low;
  state.counters["ratio_q3"] = to_sed.high;
  const bench_support::PairedRatio to_hello =
      bench_support::PairRatios(times[kHelloDynamic], times[kDoor]);
  state.counters["hello_ratio"] = to_hello.median;
  state.counters["hello_ratio_q1"] = to_hello.low;
  state.counters["hello_ratio_q3"] = to_hello.high;
}
BENCHMARK_CAPTURE(BM_Restore, disk, DiskBase)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Restore, memory, MemoryBase)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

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
