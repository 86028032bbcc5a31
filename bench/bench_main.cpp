// Runs the benchmarks with the usual table, then prints every figure beside its peer and
// its target, each ratio from this one run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter()
      : ConsoleReporter(::isatty(STDOUT_FILENO) == 1 ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      for (const auto& [name, counter] : run.counters)
        values_[run.benchmark_name()][name].push_back(counter.value);
    }
  }

  // The counter of the first benchmark whose name starts with prefix; the median over
  // repetitions when there were several.
  std::optional<double> Value(const std::string& prefix, const std::string& counter) const {
    for (const auto& [name, counters] : values_) {
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      const auto it = counters.find(counter);
      if (it == counters.end() || it->second.empty()) return std::nullopt;
      std::vector<double> v = it->second;
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    }
    return std::nullopt;
  }

 private:
  std::map<std::string, std::map<std::string, std::vector<double>>> values_;
};

std::string Format(std::optional<double> v, const char* format) {
  if (!v) return "-";
  char text[64];
  std::snprintf(text, sizeof text, format, *v);
  return text;
}

const char* Verdict(std::optional<double> value, double target, bool at_least) {
  if (!value) return "not measured";
  return (at_least ? *value >= target : *value <= target) ? "met" : "NOT met";
}

// One figure of the summary; a figure whose benchmark did not run in this invocation is left
// out, so that each section of scripts/bench.sh prints its own.
void Line(const char* figure, std::optional<double> measured, const std::string& ours,
          const std::string& peer, const std::string& ratio, const std::string& spread,
          const char* target, const char* verdict) {
  if (!measured) return;
  std::printf("%-22s %-14s %-24s %-9s %-13s %-14s %s\n", figure, ours.c_str(), peer.c_str(),
              ratio.c_str(), spread.c_str(), target, verdict);
}

std::optional<double> Scaled(std::optional<double> v, double by) {
  if (!v) return std::nullopt;
  return *v * by;
}

// The spread of a paired ratio: its first to its third quarter.
std::string Spread(std::optional<double> low, std::optional<double> high) {
  if (!low || !high) return "-";
  return Format(low, "%.2f") + "-" + Format(high, "%.2f");
}

// A throughput beside libvterm's, from a benchmark whose pairs ran in turns: the ratio is the
// median pair's, the spread from the first to the third quarter of the pairs; met when the
// ratio is at least target.
void PairedLine(const SummaryReporter& r, const char* figure, const char* benchmark,
                double target) {
  const auto ratio = r.Value(benchmark, "ratio");
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ">= %gx", target);
  Line(figure, ratio, Format(r.Value(benchmark, "ours_MBps"), "%.1f MB/s"),
       "libvterm " + Format(r.Value(benchmark, "vterm_MBps"), "%.1f MB/s"), Format(ratio, "%.2fx"),
       Spread(r.Value(benchmark, "ratio_q1"), r.Value(benchmark, "ratio_q3")), wanted,
       Verdict(ratio, target, true));
}

// The ANSI interpreter against libvterm.
void PrintAnsiSummary(const SummaryReporter& r) {
  PairedLine(r, "ANSI, whole processes", "BM_PreviewProcess", 3.0);
  PairedLine(r, "ANSI, in one binary", "BM_AnsiInterpreter", 2.0);

  // The preview's memory does not grow with the file: the medians of many runs differ by no
  // more than a margin wider than what one file's runs spread over (a few tenths of a MiB),
  // and far below what holding the file would add (12 MiB).
  constexpr double kMarginMiB = 0.5;
  const char* memory = "BM_PreviewPeakMemory";
  const auto small = Scaled(r.Value(memory, "small_KiB"), 1.0 / 1024);
  const auto large = Scaled(r.Value(memory, "large_KiB"), 1.0 / 1024);
  const auto spread = Scaled(r.Value(memory, "spread_KiB"), 1.0 / 1024);
  std::optional<double> growth;
  if (small && large) growth = *large - *small;
  const char* verdict = Verdict(growth, kMarginMiB, false);
  if (growth && spread && *spread >= kMarginMiB) verdict = "unsure: spread above the margin";
  Line("Preview peak, 12.6 MB", large, Format(large, "%.2f MiB"),
       "small file " + Format(small, "%.2f MiB"), Format(growth, "%+.2f MiB"),
       Format(spread, "%.2f MiB"), "<= +0.50 MiB", verdict);
}

// The whole restore as a process, run in turns with its peers: beside the durable one-liner
// (sed -i, sync, rm) and beside a dynamic hello world, each ratio the median of the runs made
// side by side, with the spread from the first to the third quarter of them; and the floor it
// stands on (hello worlds and the door's own image doing nothing).
void PrintRestoreSummary(const SummaryReporter& r) {
  struct Where {
    const char* benchmark;
    const char* to_sed;
    const char* to_hello;
    const char* floors;
  };
  const Where places[] = {
      // On the disk the restore waits for the device, which no process floor does.
      {"BM_Restore/disk", "Restore, disk", nullptr, nullptr},
      {"BM_Restore/memory", "Restore, memory fs", "Restore/process, mem", "Process floor, mem"},
  };
  for (const Where& w : places) {
    const auto door = r.Value(w.benchmark, "door_ms");
    const auto ratio = r.Value(w.benchmark, "ratio");
    Line(w.to_sed, ratio, Format(door, "%.2f ms"),
         "sed " + Format(r.Value(w.benchmark, "sed_ms"), "%.2f ms"), Format(ratio, "%.2fx"),
         Spread(r.Value(w.benchmark, "ratio_q1"), r.Value(w.benchmark, "ratio_q3")), "<= 0.3x",
         Verdict(ratio, 0.3, false));
    if (w.to_hello == nullptr) continue;
    const auto hello = r.Value(w.benchmark, "hello_ratio");
    Line(w.to_hello, hello, Format(door, "%.2f ms"),
         "hello " + Format(r.Value(w.benchmark, "hello_dynamic_ms"), "%.2f ms"),
         Format(hello, "%.2fx"),
         Spread(r.Value(w.benchmark, "hello_ratio_q1"), r.Value(w.benchmark, "hello_ratio_q3")),
         "<= 1.5x", Verdict(hello, 1.5, false));
    const auto version = r.Value(w.benchmark, "version_ms");
    Line(w.floors, version, "--version " + Format(version, "%.2f ms"),
         "static " + Format(r.Value(w.benchmark, "hello_static_ms"), "%.2f ms"), "", "", "",
         "(for reading)");
  }
}

void PrintSummary(const SummaryReporter& r) {
  constexpr double kMega = 1e6;
  const auto serial = Scaled(r.Value("BM_SerialPath", "bytes_per_second"), 1 / kMega);
  const auto line_use = r.Value("BM_SerialPath", "line_use_pct");
  const auto peak = Scaled(r.Value("BM_DoorPeakMemory", "peak_KiB"), 1.0 / 1024);

  std::printf("\nSummary (MB = 10^6 bytes; restore times are medians)\n");
  std::printf("%-22s %-14s %-24s %-9s %-13s %-14s %s\n", "figure", "ours", "peer", "ratio",
              "spread", "target", "");
  PrintAnsiSummary(r);
  Line("Serial path", serial, Format(serial, "%.2f MB/s"), "", "", "", ">= 11.5 MB/s",
       Verdict(serial, 11.5, true));
  Line("Line use at 115200", line_use, Format(line_use, "%.4f %%"), "", "", "", ">= 99 %",
       Verdict(line_use, 99.0, true));
  PrintRestoreSummary(r);
  Line("Peak memory", peak, Format(peak, "%.2f MiB"), "", "", "", "<= 4 MiB",
       Verdict(peak, 4.0, false));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintSummary(reporter);
  return 0;
}
