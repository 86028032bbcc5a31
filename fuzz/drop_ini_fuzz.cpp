// DROP.INI. The fuzzer's bytes up to the first pair of NULs are the file. After them come a
// byte of switches (bit 0: a small heap, whose size follows as a word, so that the memory guard
// and the run-time error stop are reached; bit 1: load the file twice; bit 2: FreeINI and load
// again) and then NUL-separated pairs of section and key to look up beside those of the file.
// LoadINI's result and every GetEntry and GetEntryI must be what the reference model gives.
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config_models.h"
#include "door/drop_ini.h"
#include "fuzz_support.h"
#include "platform/halt.h"
#include "platform/host/budget_heap.h"
#include "support/memory_files.h"

namespace {

using Lookup = std::pair<std::string, std::string>;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::set<Lookup> Lookups(const fuzz::IniModel& model, fuzz::Input& pairs) {
  std::set<Lookup> lookups = {{"DOORSYS", "DosName"}, {"doorsys", "firstname"}, {"", ""}};
  std::size_t taken = 0;
  for (const auto& e : model.entries()) {
    if (++taken > 8) break;
    lookups.insert({e.section, e.entry});
    lookups.insert({Lower(e.section), Lower(e.entry)});
    lookups.insert({e.section + "X", e.entry});
    lookups.insert({e.section, e.entry.substr(0, e.entry.size() - 1)});
    lookups.insert({"", e.entry});
  }
  for (int i = 0; i < 8 && !pairs.empty(); ++i) {
    std::string section(pairs.Until('\0').substr(0, 255));
    std::string key(pairs.Until('\0').substr(0, 255));
    lookups.insert({std::move(section), std::move(key)});
  }
  return lookups;
}

// LoadINI's result, with the run-time error stop as its number.
int Load(door::DropIni& ini) {
  try {
    return ini.LoadINI("C:\\DROP.INI");
  } catch (const platform::RunError& e) {
    return e.number;
  }
}

void CheckLookups(door::DropIni& ini, const fuzz::IniModel& model, const std::set<Lookup>& lookups,
                  std::string_view file, const char* when) {
  for (const Lookup& lookup : lookups) {
    const std::string& section = lookup.first;
    const std::string& key = lookup.second;
    const auto where = [&] {
      return std::string(when) + ": section " + fuzz::Quote(section) + ", key " + fuzz::Quote(key) +
             " in " + fuzz::Quote(file);
    };
    const std::string got(ini.GetEntry(section, key, "door.sys").view());
    const std::string want = model.Get(section, key, "door.sys");
    FUZZ_CHECK(got == want, "GetEntry: got " + fuzz::Quote(got) + ", want " + fuzz::Quote(want) +
                                "; " + where());
    const int32_t n = ini.GetEntryI(section, key, 777);
    FUZZ_CHECK(n == model.GetI(section, key, 777),
               "GetEntryI: got " + std::to_string(n) + ", want " +
                   std::to_string(model.GetI(section, key, 777)) + "; " + where());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find(std::string_view("\0\0", 2));
  const std::string_view file = input.substr(0, split);
  fuzz::Input tail(split == std::string_view::npos ? "" : input.substr(split + 2));
  const uint8_t switches = tail.Byte();
  const bool small_heap = (switches & 1) != 0;
  const bool twice = (switches & 2) != 0;
  const bool free_and_reload = (switches & 4) != 0;
  // A small heap is a whole number of granules, from 16 bytes up.
  const std::size_t small_bytes = 16 * (1 + tail.Word() % 512);
  fuzz::IniModel probe;
  probe.Load(file);
  const std::size_t heap_bytes = small_heap ? small_bytes : 4096 + 2 * probe.charged();

  testing_support::MemoryFiles files;
  files.Add("DROP.INI", std::string(file));
  platform::host::BudgetHeap heap(heap_bytes);
  door::DropIni ini(files, heap);
  fuzz::IniModel model(heap_bytes);

  const std::string heap_note = " (heap " + std::to_string(heap_bytes) + " bytes)";
  int got = Load(ini);
  int want = model.Load(file);
  FUZZ_CHECK(got == want, "LoadINI gave " + std::to_string(got) + ", want " + std::to_string(want) +
                              heap_note + " for " + fuzz::Quote(file));
  // After the run-time error stop the program is over; nothing more to ask.
  if (got == fuzz::IniModel::kHeapStop) return 0;
  if (twice) {
    got = Load(ini);
    want = model.Load(file);
    FUZZ_CHECK(got == want, "second LoadINI gave " + std::to_string(got) + ", want " +
                                std::to_string(want) + heap_note);
    if (got == fuzz::IniModel::kHeapStop) return 0;
  }
  const std::set<Lookup> lookups = Lookups(model, tail);
  CheckLookups(ini, model, lookups, file, "loaded");

  if (free_and_reload) {
    ini.FreeINI();
    fuzz::IniModel empty;
    CheckLookups(ini, empty, lookups, file, "after FreeINI");
    FUZZ_CHECK(heap.MaxAvail() == heap_bytes && heap.MemAvail() == heap_bytes,
               "FreeINI left " + std::to_string(heap_bytes - heap.MemAvail()) + " bytes in use" +
                   heap_note);
    model.Free();
    got = Load(ini);
    want = model.Load(file);
    FUZZ_CHECK(got == want, "LoadINI after FreeINI gave " + std::to_string(got) + ", want " +
                                std::to_string(want) + heap_note);
    if (got == fuzz::IniModel::kHeapStop) return 0;
    CheckLookups(ini, model, lookups, file, "reloaded");
  }

  // Missing file: 1, and nothing changes.
  files.Erase("DROP.INI");
  FUZZ_CHECK(Load(ini) == 1, "LoadINI of a missing file");
  CheckLookups(ini, model, lookups, file, "after a missing file");
  return 0;
}
