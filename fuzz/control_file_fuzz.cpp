// The control file. The fuzzer's bytes up to the first pair of NULs are the file; what follows
// are extra lookup keys, one per NUL-separated piece. readall, the three typed lookups and
// initdoordriver must answer what the reference model of the format answers, for every key
// the file holds (in other letter cases and cut or lengthened too) and for the extra keys.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "config_models.h"
#include "door/control_file.h"
#include "fuzz_support.h"
#include "platform/halt.h"
#include "platform/host/budget_heap.h"
#include "support/memory_files.h"

namespace {

// Read only when the first file gave no record.
constexpr std::string_view kSecondFile = "ComPort 9\r\nSecond yes\r\nBBSName Second file\r\n";

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::vector<std::string> LookupKeys(const fuzz::ControlModel& model, std::string_view tail) {
  std::set<std::string> keys = {"DropFile", "LockedBaud", "SysopFirst", "SysopLast",
                                "BBSType",  "ComPort",    "FOSSIL",     "Port",
                                "Irq",      "MaxTime",    "BBSName",    "Second"};
  std::size_t taken = 0;
  for (const auto& r : model.records()) {
    if (r.key.empty() || keys.count(r.key) != 0) continue;
    if (++taken > 8) break;
    keys.insert(r.key);
    keys.insert(Lower(r.key));
    keys.insert(r.key.substr(0, r.key.size() - 1));
  }
  fuzz::Input pieces(tail);
  for (int i = 0; i < 8 && !pieces.empty(); ++i)
    keys.insert(std::string(pieces.Until('\0').substr(0, 255)));
  return {keys.begin(), keys.end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find(std::string_view("\0\0", 2));
  const std::string_view file = input.substr(0, split);
  const std::string_view tail = split == std::string_view::npos ? "" : input.substr(split + 2);

  testing_support::MemoryFiles files;
  files.Add("HALCYONE.CTL", std::string(file));
  files.Add("SECOND.CTL", std::string(kSecondFile));

  fuzz::ControlModel model;
  model.Load(file);
  model.Load(kSecondFile);

  // What the command line left in the six fields the file may replace.
  door::Session s;
  s.dropfilepath = "C:\\FROM\\CMDLINE";
  s.lockedbaud = 19200;
  s.BBSType = "CMDLINE";
  s.Com_port = 3;
  s.usefossil = (size & 1) != 0;
  s.NonSIrq = 5;

  // Room for every record many times over: running out would be a fault of its own.
  platform::host::BudgetHeap heap(16384 + 256 * (model.records().size() + 1));
  door::ControlFile control(s, files, heap);
  try {
    control.readall("C:\\HALCYONE.CTL");
    control.readall("C:\\SECOND.CTL");
  } catch (const platform::RunError& e) {
    fuzz::Fail("readall returned", __FILE__, __LINE__,
               "run-time error " + std::to_string(e.number) + " at " + e.place + " reading " +
                   fuzz::Quote(file));
  }

  for (const std::string& key : LookupKeys(model, tail)) {
    const auto where = [&] { return "key " + fuzz::Quote(key) + " in " + fuzz::Quote(file); };
    const std::string got(control.ResourceString(key, "<none>").view());
    const std::string want = model.String(key, "<none>");
    FUZZ_CHECK(got == want, "ResourceString: got " + fuzz::Quote(got) + ", want " +
                                fuzz::Quote(want) + "; " + where());
    for (int32_t def : {12345, 0}) {
      const int32_t n = control.ResourceInteger(key, def);
      FUZZ_CHECK(n == model.Integer(key, def),
                 "ResourceInteger: got " + std::to_string(n) + ", want " +
                     std::to_string(model.Integer(key, def)) + "; " + where());
    }
    for (bool def : {false, true})
      FUZZ_CHECK(
          control.ResourceBoolean(key, def) == model.Boolean(key, def),
          std::string("ResourceBoolean with default ") + (def ? "true" : "false") + "; " + where());
  }

  door::Session want = s;
  model.Apply(want);
  // A drop-file path too long for its field, or one with no room left for the "\\" the
  // drop-file reader adds, would name another directory: the door stops rather than open it.
  const std::string path = model.String("DropFile", "C:\\FROM\\CMDLINE");
  const bool fits = path.size() < 60 || (path.size() == 60 && path.back() == '\\');
  try {
    control.initdoordriver("C:\\HALCYONE.CTL");
    FUZZ_CHECK(fits, "initdoordriver opened a cut drop-file path " + fuzz::Quote(path));
  } catch (const platform::RunError& e) {
    FUZZ_CHECK(!fits && e.number == 3, "initdoordriver stopped with " + std::to_string(e.number) +
                                           " for the path " + fuzz::Quote(path));
    return 0;
  }
  const std::string difference = fuzz::SessionDifference(s, want);
  FUZZ_CHECK(difference.empty(), "initdoordriver over " + fuzz::Quote(file) + "\n" + difference);
  return 0;
}
