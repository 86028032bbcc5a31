// Starting whole programs from the benchmarks: spawning and timing them, taking turns with a
// peer, and their peak memory.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench_support {

// posix_spawn, which starts the child without copying the benchmark's pages, in cwd, with
// standard input from /dev/null. Returns the wait status, -1 when the program could not be
// started. With out_fd, the child's standard output goes there.
inline int Spawn(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                 int out_fd = -1) {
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

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs in turns with a peer, as ratios: the peer's time over ours for each pair, so that what
// the machine did at that moment falls on both. The median pair and the spread between the
// first and the third quarter of the pairs.
struct PairedRatio {
  double median = 0, low = 0, high = 0;
};
inline PairedRatio PairRatios(const std::vector<double>& ours, const std::vector<double>& peer) {
  std::vector<double> r;
  for (std::size_t i = 0; i < ours.size() && i < peer.size(); ++i)
    r.push_back(peer[i] / ours[i]);
  std::sort(r.begin(), r.end());
  if (r.empty()) return {};
  return {r[r.size() / 2], r[r.size() / 4], r[(3 * r.size()) / 4]};
}

// The counters of a paired comparison of throughputs over bytes: each side's median, the
// median ratio and its spread.
inline void SetPairedCounters(benchmark::State& state, double bytes,
                              const std::vector<double>& ours, const std::vector<double>& peer) {
  const PairedRatio ratio = PairRatios(ours, peer);
  state.counters["ours_MBps"] = bytes / Median(ours) / 1e6;
  state.counters["vterm_MBps"] = bytes / Median(peer) / 1e6;
  state.counters["ratio"] = ratio.median;
  state.counters["ratio_q1"] = ratio.low;
  state.counters["ratio_q3"] = ratio.high;
  state.counters["pairs"] = static_cast<double>(ours.size());
}

// One run of ours and one of the peer per iteration, in turns (who goes first alternates), so
// both meet the same machine: on a shared one the load and the device's queue change from
// second to second. Each run returns its time in seconds and sets its wait status. The
// iteration time is ours. False (the benchmark skipped with the message) when a run fails.
using TimedRun = std::function<double(int* status)>;
inline bool RunInTurns(benchmark::State& state, const TimedRun& ours, const TimedRun& peer,
                       const char* ours_failed, const char* peer_failed,
                       std::vector<double>* ours_times, std::vector<double>* peer_times) {
  bool ours_first = true;
  for (auto _ : state) {
    int ours_status = 0, peer_status = 0;
    double o = 0, p = 0;
    if (ours_first) {
      o = ours(&ours_status);
      p = peer(&peer_status);
    } else {
      p = peer(&peer_status);
      o = ours(&ours_status);
    }
    ours_first = !ours_first;
    state.SetIterationTime(o);
    if (ours_status != 0 || peer_status != 0) {
      state.SkipWithError(ours_status != 0 ? ours_failed : peer_failed);
      return false;
    }
    ours_times->push_back(o);
    peer_times->push_back(p);
  }
  return !ours_times->empty();
}

// Seconds from the start of args in cwd to its exit; with out_fd, its standard output goes
// there.
inline double TimedSpawn(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                         int* status, int out_fd = -1) {
  const auto start = std::chrono::steady_clock::now();
  *status = Spawn(args, cwd, out_fd);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The peak resident size in KiB of one whole run of program in dir, measured by the small
// helper that starts it (a program started straight from this large process would be charged
// this process's memory too); -1 when it fails. The program's standard output must be empty.
inline long PeakRssKib(const std::filesystem::path& dir, const std::vector<std::string>& program) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  std::vector<std::string> args{HALCYONE_PEAK_RSS_BIN, dir.string()};
  args.insert(args.end(), program.begin(), program.end());
  const int status = Spawn(args, dir, fds[1]);
  ::close(fds[1]);
  char out[64] = {};
  const ssize_t n = ::read(fds[0], out, sizeof out - 1);
  ::close(fds[0]);
  long kib = 0;
  int child = -1;
  if (status != 0 || n <= 0 || std::sscanf(out, "%ld %d", &kib, &child) != 2 || child != 0)
    return -1;
  return kib;
}

}  // namespace bench_support
