// One whole name restore as a process, beside the same restore done by a shell one-liner with
// sed and rm; and the peak memory of one whole run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Node {
  fs::path dir;
  Node() {
    std::string t = (fs::temp_directory_path() / "halcyone-bench-XXXXXX").string();
    dir = ::mkdtemp(t.data());
  }
  ~Node() { fs::remove_all(dir); }
  void Reset() const {
    std::ofstream drop(dir / "door.sys", std::ios::binary | std::ios::trunc);
    for (int i = 1; i <= 52; ++i)
      drop << (i == 10 ? "The Wanderer" : "x") << "\r\n";
    std::ofstream old(dir / "oldname.1", std::ios::binary | std::ios::trunc);
    old << "John Smith\r\n";
  }
};

// posix_spawn, not fork: a forked child would copy (and count) the benchmark's own pages.
// Returns the wait status; *peak_kib receives the child's peak resident size.
int Spawn(const std::vector<std::string>& args, const fs::path& cwd, long* peak_kib = nullptr) {
  std::vector<std::string> a = args;
  std::vector<char*> argv;
  for (std::string& s : a)
    argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (peak_kib != nullptr) *peak_kib = usage.ru_maxrss;
  return status;
}

std::vector<std::string> DoorArgs(const Node& node) {
  return {HALCYONE_BIN, "/DDOORSYS",         "/P" + node.dir.string() + "\\", "/N1", "/L",
          "/!x",        "--console=headless"};
}

void BM_DoorRestore(benchmark::State& state) {
  Node node;
  for (auto _ : state) {
    state.PauseTiming();
    node.Reset();
    state.ResumeTiming();
    if (Spawn(DoorArgs(node), node.dir) != 0) state.SkipWithError("the door failed");
  }
}
BENCHMARK(BM_DoorRestore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SedRestore(benchmark::State& state) {
  Node node;
  for (auto _ : state) {
    state.PauseTiming();
    node.Reset();
    state.ResumeTiming();
    const std::vector<std::string> args{
        "/bin/sh", "-c", "sed -i -e '10r oldname.1' -e '10d' door.sys && rm oldname.1"};
    if (Spawn(args, node.dir) != 0) state.SkipWithError("the one-liner failed");
  }
}
BENCHMARK(BM_SedRestore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DoorPeakMemory(benchmark::State& state) {
  Node node;
  long peak_kib = 0;
  for (auto _ : state) {
    node.Reset();
    long kib = 0;
    if (Spawn(DoorArgs(node), node.dir, &kib) != 0) state.SkipWithError("the door failed");
    peak_kib = std::max(peak_kib, kib);
  }
  state.counters["peak_KiB"] = static_cast<double>(peak_kib);
}
BENCHMARK(BM_DoorPeakMemory)->Iterations(5);

}  // namespace
