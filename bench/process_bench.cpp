// One whole name restore as a process, beside the same restore done by a shell one-liner with
// sed and rm; and the peak memory of one whole run.
//
// The restores run in a node directory on the disk (the temporary directory, where the
// door's fsyncs reach the device) and, where there is one, on a memory file system
// (/dev/shm, where they cost nothing), so the process's own cost can be told from the
// device's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// posix_spawn, which starts the child without copying the benchmark's pages. Returns the wait
// status, -1 when the program could not be started. With out_fd, the child's standard output
// goes there.
int Spawn(const std::vector<std::string>& args, const fs::path& cwd, int out_fd = -1) {
  std::vector<std::string> a = args;
  std::vector<char*> argv;
  for (std::string& s : a)
    argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

std::vector<std::string> DoorArgs(const Node& node) {
  return {HALCYONE_BIN, "/DDOORSYS",         "/P" + node.dir.string() + "\\", "/N1", "/L",
          "/!x",        "--console=headless"};
}

std::vector<std::string> SedArgs() {
  return {"/bin/sh", "-c", "sed -i -e '10r oldname.1' -e '10d' door.sys && rm oldname.1"};
}

// One run of the door and one of the one-liner per iteration, in turns, each in a node set up
// again (untimed) before it, so both meet the same machine: on a shared one the load and the
// device's queue change from second to second. The time column is the door's; the counters
// are the medians of both and their ratio (on a shared machine a few runs wait for the device
// or the processor, and the median shows what a run costs).
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double TimedRun(const Node& node, const std::vector<std::string>& args, int* status) {
  node.Reset();
  const auto start = std::chrono::steady_clock::now();
  *status = Spawn(args, node.dir);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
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
  bool door_first = true;
  for (auto _ : state) {
    int door_status = 0;
    int sed_status = 0;
    double door = 0;
    double sed = 0;
    if (door_first) {
      door = TimedRun(node, DoorArgs(node), &door_status);
      sed = TimedRun(node, SedArgs(), &sed_status);
    } else {
      sed = TimedRun(node, SedArgs(), &sed_status);
      door = TimedRun(node, DoorArgs(node), &door_status);
    }
    door_first = !door_first;
    state.SetIterationTime(door);
    if (door_status != 0 || sed_status != 0) {
      state.SkipWithError(door_status != 0 ? "the door failed" : "the one-liner failed");
      break;
    }
    door_times.push_back(door);
    sed_times.push_back(sed);
  }
  if (door_times.empty()) return;
  const double door_ms = Median(door_times) * 1e3;
  const double sed_ms = Median(sed_times) * 1e3;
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

// The whole run's peak resident size, measured by a small helper process that starts it.
void BM_DoorPeakMemory(benchmark::State& state) {
  const Node node(DiskBase());
  long peak_kib = 0;
  for (auto _ : state) {
    node.Reset();
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    std::vector<std::string> args{HALCYONE_PEAK_RSS_BIN, node.dir.string()};
    for (const std::string& a : DoorArgs(node))
      args.push_back(a);
    const int status = Spawn(args, node.dir, pipe_fds[1]);
    ::close(pipe_fds[1]);
    char out[64] = {};
    const ssize_t n = ::read(pipe_fds[0], out, sizeof out - 1);
    ::close(pipe_fds[0]);
    long kib = 0;
    int door_status = -1;
    if (status != 0 || n <= 0 || std::sscanf(out, "%ld %d", &kib, &door_status) != 2 ||
        door_status != 0) {
      state.SkipWithError("the door failed");
      return;
    }
    peak_kib = std::max(peak_kib, kib);
  }
  state.counters["peak_KiB"] = static_cast<double>(peak_kib);
}
BENCHMARK(BM_DoorPeakMemory)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
