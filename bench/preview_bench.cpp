// halcyone-ansi as a whole process on the corpus four times over, beside libvterm rendering
// the same bytes as a whole process (halcyone_vterm_peer); and halcyone-ansi's peak memory on
// a small and a large file.
//
// The input is what halcyone-ansi shows of each corpus file (the text before its SUB, without
// the SAUCE record), joined: the files' own SUBs would end a joined file at its first part.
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

#include "bench/corpus.h"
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

// Standard input from /dev/null; standard output to out_fd, or /dev/null.
int Spawn(const std::vector<std::string>& args, int out_fd = -1) {
  std::vector<std::string> a = args;
  std::vector<char*> argv;
  for (std::string& s : a)
    argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

std::vector<std::string> PreviewArgs(const fs::path& input) {
  return {HALCYONE_ANSI_BIN, input.string(), "--console=headless",
          "--screen-dump=" + (TheInputs().dir / "screen.txt").string()};
}

std::vector<std::string> PeerArgs(const fs::path& input) {
  return {HALCYONE_VTERM_PEER_BIN, input.string(), (TheInputs().dir / "peer.txt").string()};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One run of each per iteration, in turns, so both meet the same machine; the time column is
// halcyone-ansi's, the counters the medians of both.
void BM_PreviewProcess(benchmark::State& state) {
  const Inputs& in = TheInputs();
  if (in.large.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  std::vector<double> ours, peer;
  bool ours_first = true;
  for (auto _ : state) {
    auto timed = [](const std::vector<std::string>& args, int* status) {
      const auto start = std::chrono::steady_clock::now();
      *status = Spawn(args);
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    int ours_status = 0, peer_status = 0;
    double o = 0, p = 0;
    if (ours_first) {
      o = timed(PreviewArgs(in.large), &ours_status);
      p = timed(PeerArgs(in.large), &peer_status);
    } else {
      p = timed(PeerArgs(in.large), &peer_status);
      o = timed(PreviewArgs(in.large), &ours_status);
    }
    ours_first = !ours_first;
    state.SetIterationTime(o);
    if (ours_status != 0 || peer_status != 0) {
      state.SkipWithError(ours_status != 0 ? "halcyone-ansi failed" : "the libvterm peer failed");
      return;
    }
    ours.push_back(o);
    peer.push_back(p);
  }
  const double bytes = static_cast<double>(in.large_bytes);
  state.counters["input_MB"] = bytes / 1e6;
  state.counters["ours_MBps"] = bytes / Median(ours) / 1e6;
  state.counters["vterm_MBps"] = bytes / Median(peer) / 1e6;
  state.counters["ratio"] = Median(peer) / Median(ours);
}
BENCHMARK(BM_PreviewProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

// Peak resident size of a whole run, through the small helper that starts it.
long PeakKib(const std::vector<std::string>& program) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  std::vector<std::string> args{HALCYONE_PEAK_RSS_BIN, TheInputs().dir.string()};
  args.insert(args.end(), program.begin(), program.end());
  const int status = Spawn(args, fds[1]);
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

void BM_PreviewPeakMemory(benchmark::State& state) {
  const Inputs& in = TheInputs();
  if (in.large.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  long small = 0, large = 0, peer_small = 0, peer_large = 0;
  for (auto _ : state) {
    small = std::max(small, PeakKib(PreviewArgs(in.small)));
    large = std::max(large, PeakKib(PreviewArgs(in.large)));
    peer_small = std::max(peer_small, PeakKib(PeerArgs(in.small)));
    peer_large = std::max(peer_large, PeakKib(PeerArgs(in.large)));
    if (small < 0 || large < 0) {
      state.SkipWithError("halcyone-ansi failed");
      return;
    }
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
