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

void Line(const char* figure, const std::string& ours, const std::string& peer,
          const std::string& ratio, const char* target, const char* verdict) {
  std::printf("%-22s %-14s %-24s %-9s %-17s %s\n", figure, ours.c_str(), peer.c_str(),
              ratio.c_str(), target, verdict);
}

std::optional<double> Ratio(std::optional<double> a, std::optional<double> b) {
  if (!a || !b || *b == 0) return std::nullopt;
  return *a / *b;
}

std::optional<double> Scaled(std::optional<double> v, double by) {
  if (!v) return std::nullopt;
  return *v * by;
}

void PrintSummary(const SummaryReporter& r) {
  constexpr double kMega = 1e6;
  const auto ours_ansi = Scaled(r.Value("BM_AnsiInterpreter", "bytes_per_second"), 1 / kMega);
  const auto vterm = Scaled(r.Value("BM_Libvterm", "bytes_per_second"), 1 / kMega);
  const auto ansi_ratio = Ratio(ours_ansi, vterm);
  const auto serial = Scaled(r.Value("BM_SerialPath", "bytes_per_second"), 1 / kMega);
  const auto line_use = r.Value("BM_SerialPath", "line_use_pct");
  const auto door_disk = r.Value("BM_Restore/disk", "door_ms");
  const auto sed_disk = r.Value("BM_Restore/disk", "sed_ms");
  const auto disk_ratio = r.Value("BM_Restore/disk", "ratio");
  const auto door_mem = r.Value("BM_Restore/memory", "door_ms");
  const auto sed_mem = r.Value("BM_Restore/memory", "sed_ms");
  const auto mem_ratio = r.Value("BM_Restore/memory", "ratio");
  const auto peak = Scaled(r.Value("BM_DoorPeakMemory", "peak_KiB"), 1.0 / 1024);
  const auto preview = r.Value("BM_PreviewProcess", "ours_MBps");
  const auto preview_peer = r.Value("BM_PreviewProcess", "vterm_MBps");
  const auto preview_ratio = r.Value("BM_PreviewProcess", "ratio");
  const auto preview_small = Scaled(r.Value("BM_PreviewPeakMemory", "small_KiB"), 1.0 / 1024);
  const auto preview_large = Scaled(r.Value("BM_PreviewPeakMemory", "large_KiB"), 1.0 / 1024);
  const auto preview_growth = Ratio(preview_large, preview_small);

  std::printf("\nSummary (MB = 10^6 bytes; restore times are medians)\n");
  std::printf("%-22s %-14s %-24s %-9s %-17s %s\n", "figure", "ours", "peer", "ratio", "target", "");
  Line("ANSI interpreter", Format(ours_ansi, "%.1f MB/s"), "libvterm " + Format(vterm, "%.1f MB/s"),
       Format(ansi_ratio, "%.2fx"), ">= 2x", Verdict(ansi_ratio, 2.0, true));
  Line("Serial path", Format(serial, "%.2f MB/s"), "", "", ">= 11.5 MB/s",
       Verdict(serial, 11.5, true));
  Line("Line use at 115200", Format(line_use, "%.4f %%"), "", "", ">= 99 %",
       Verdict(line_use, 99.0, true));
  Line("Restore, disk", Format(door_disk, "%.2f ms"), "sed " + Format(sed_disk, "%.2f ms"),
       Format(disk_ratio, "%.2fx"), "<= 0.3x", Verdict(disk_ratio, 0.3, false));
  Line("Restore, memory fs", Format(door_mem, "%.2f ms"), "sed " + Format(sed_mem, "%.2f ms"),
       Format(mem_ratio, "%.2fx"), "<= 0.3x", Verdict(mem_ratio, 0.3, false));
  Line("Peak memory", Format(peak, "%.2f MiB"), "", "", "<= 4 MiB", Verdict(peak, 4.0, false));
  Line("Preview, whole run", Format(preview, "%.1f MB/s"),
       "libvterm " + Format(preview_peer, "%.1f MB/s"), Format(preview_ratio, "%.2fx"), ">= 2x",
       Verdict(preview_ratio, 2.0, true));
  Line("Preview peak, 12.6 MB", Format(preview_large, "%.2f MiB"),
       "small file " + Format(preview_small, "%.2f MiB"), Format(preview_growth, "%.2fx"),
       "no growth", Verdict(preview_growth, 1.05, false));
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
