// The drop-file reader. The fuzzer's bytes are, in order: a header of choices (BBS type, drop-file
// path, which session fields are already set, which files exist, and for each item of the
// caller's record the value of its DROP.INI key), then the drop file up to the first pair of
// NULs, then raw DROP.INI text appended after the generated section.
//
// First ReadDrop and the three line readers are checked on the drop file alone, then
// readdropfiles runs over the generated DROP.INI in the current directory and the drop file it
// names, both in memory; the session must come out as the reference model of the step says,
// and the step must open those two files and touch nothing else.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config_models.h"
#include "door/drop_file.h"
#include "door/drop_ini.h"
#include "fuzz_support.h"
#include "platform/halt.h"
#include "platform/host/budget_heap.h"
#include "support/memory_files.h"

namespace {

constexpr std::array<std::string_view, 10> kItems = {
    "FirstName", "LastName",    "CityState",  "BaudRate", "AccessLevel",
    "Ansi",      "MinutesLeft", "LockedBaud", "ComPort",  "Node"};
constexpr std::array<std::string_view, 8> kTypes = {"",         "DOORSYS", "DORINFO", "doorsys",
                                                    "DORINFO1", "TRIBBS",  "DoorSys", "PCBOARD"};
constexpr std::array<std::string_view, 5> kPaths = {
    "", "C:\\NODE", "C:\\NODE\\", "C:\\PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP",
    "\\NODE"};
constexpr std::array<std::string_view, 4> kDosNames = {"DOOR.SYS", "door.sys", "DORINFO1.DEF",
                                                       "CALLER.TXT"};

// A value for an item's key: mostly a line number near the drop file's lines.
std::optional<std::string> ItemValue(uint8_t choice, std::size_t lines) {
  switch (choice) {
    case 0xFF:
      return std::nullopt;
    case 0xFE:
      return "abc";
    case 0xFD:
      return "-1";
    case 0xFC:
      return "65537";  // line 1 by its low 16 bits
    case 0xFB:
      return "$3";
    case 0xFA:
      return "4 ; comment";
    default:
      return std::to_string(choice % (lines + 2));
  }
}

void CheckLineReaders(std::string_view drop_bytes) {
  testing_support::MemoryFiles files;
  files.Add("LINES.TXT", std::string(drop_bytes));
  files.Add("OTHER.TXT", "other\r\n");
  fuzz::DropModel model;
  model.Load(drop_bytes);
  model.Load(std::string_view("other\r\n"));  // read only when the first gave no line

  const std::size_t budget = 4096 + 256 * (model.size() + 2);
  platform::host::BudgetHeap heap(budget);
  door::Session s;
  door::DropIni ini(files, heap);
  door::DropFile drop(s, files, heap, ini);
  drop.ReadDrop("C:\\LINES.TXT");
  drop.ReadDrop("C:\\OTHER.TXT");

  std::vector<uint16_t> lines = {0, 65535, 65534};
  for (std::size_t n = 1; n <= model.size() + 2 && n < 400; ++n)
    lines.push_back(static_cast<uint16_t>(n));
  for (uint16_t n : lines) {
    const auto where = [&] {
      return "line " + std::to_string(n) + " of " + fuzz::Quote(drop_bytes);
    };
    const std::string got(drop.DropString(n).view());
    FUZZ_CHECK(got == model.String(n), "DropString: got " + fuzz::Quote(got) + ", want " +
                                           fuzz::Quote(model.String(n)) + "; " + where());
    FUZZ_CHECK(drop.DropInteger(n) == model.Integer(n),
               "DropInteger: got " + std::to_string(drop.DropInteger(n)) + ", want " +
                   std::to_string(model.Integer(n)) + "; " + where());
    FUZZ_CHECK(drop.DropBoolean(n) == model.Boolean(n), "DropBoolean; " + where());
  }

  drop.deletedroplist();
  FUZZ_CHECK(heap.MemAvail() == budget,
             "deletedroplist left " + std::to_string(budget - heap.MemAvail()) + " bytes in use");
  for (uint16_t n = 0; n <= 2; ++n)
    FUZZ_CHECK(drop.DropString(n).empty() && drop.DropInteger(n) == 0 && !drop.DropBoolean(n),
               "line " + std::to_string(n) + " after deletedroplist");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const uint8_t type_choice = in.Byte();
  const uint8_t path_choice = in.Byte();
  const uint8_t flags = in.Byte();
  const uint8_t name_choice = in.Byte();
  std::array<uint8_t, kItems.size()> item_choices{};
  for (uint8_t& c : item_choices)
    c = in.Byte();
  const std::string_view rest = in.Rest();
  const std::size_t split = rest.find(std::string_view("\0\0", 2));
  const std::string_view drop_bytes = rest.substr(0, split);
  const std::string_view extra_ini = split == std::string_view::npos ? "" : rest.substr(split + 2);

  CheckLineReaders(drop_bytes);

  // The session as the command line and the control file left it.
  door::Session s;
  s.BBSType = kTypes[type_choice % kTypes.size()];
  s.dropfilepath = kPaths[path_choice % kPaths.size()];
  if (flags & 0x01) s.lockedbaud = 57600;
  if (flags & 0x02) s.Com_port = 2;
  if (flags & 0x04) s.Node_Num = 7;
  s.Local = (flags & 0x08) != 0;
  const bool drop_file_present = (flags & 0x10) == 0;
  const bool ini_present = (flags & 0x20) == 0;
  s.user_first_name = "Earlier";
  s.user_last_name = "Caller";
  s.user_citystate = "Somewhere";
  s.graphics = 4;

  // DROP.INI: the section of the BBS type (its header in another letter case at times), its
  // items, then the raw text.
  const std::string type = s.BBSType.empty() ? "DOORSYS" : std::string(s.BBSType.view());
  const std::size_t drop_lines = fuzz::ConfigLines(drop_bytes, 255).size();
  std::string ini_text =
      "; generated\r\n[" + ((flags & 0x40) ? fuzz::AsciiUpper(type) : type) + "]\r\n";
  if ((flags & 0x80) == 0)
    ini_text += "DosName=" + std::string(kDosNames[name_choice % kDosNames.size()]) + "\r\n";
  for (std::size_t i = 0; i < kItems.size(); ++i) {
    const std::optional<std::string> value = ItemValue(item_choices[i], drop_lines);
    if (value) ini_text += std::string(kItems[i]) + "=" + *value + "\r\n";
  }
  ini_text += extra_ini;

  fuzz::IniModel ini_model;
  if (ini_present) ini_model.Load(ini_text);
  // DROP.INI stands in the current directory, the root of drive C, and the drop file where the
  // model says the step looks for it. A drop file that DROP.INI names as itself is DROP.INI.
  const std::string drop_name = fuzz::ReferenceDropFileName(s, ini_model);
  using testing_support::MemoryFiles;
  MemoryFiles files;
  if (drop_file_present) files.Add(drop_name, std::string(drop_bytes));
  if (ini_present) files.Add("DROP.INI", ini_text);
  const std::vector<std::string> names_before = files.Names();

  door::Session want = s;
  fuzz::DropModel drop_model;
  fuzz::ReferenceReadDropFiles(want, ini_model, drop_model,
                               [&](const std::string& name) -> std::optional<std::string> {
                                 if (!files.Exists(name)) return std::nullopt;
                                 return files.Read(name);
                               });

  platform::host::BudgetHeap heap(4096 + ini_model.charged() + 256 * (drop_model.size() + 2));
  door::DropIni ini(files, heap);
  door::DropFile drop(s, files, heap, ini);
  try {
    drop.readdropfiles();
  } catch (const platform::RunError& e) {
    fuzz::Fail("readdropfiles returned", __FILE__, __LINE__,
               "run-time error " + std::to_string(e.number) + " at " + e.place);
  }
  const std::string difference = fuzz::SessionDifference(s, want);
  FUZZ_CHECK(difference.empty(), "readdropfiles with DROP.INI " + fuzz::Quote(ini_text) +
                                     " and drop file " + fuzz::Quote(drop_bytes) + " at " +
                                     fuzz::Quote(drop_name) + "\n" + difference);
  const std::vector<MemoryFiles::Op> opened = {
      {MemoryFiles::Op::Open, "DROP.INI"}, {MemoryFiles::Op::Open, MemoryFiles::Fold(drop_name)}};
  FUZZ_CHECK(files.ops() == opened && files.Names() == names_before,
             "readdropfiles opened other files than DROP.INI and " + fuzz::Quote(drop_name) +
                 ", or changed what there is");
  return 0;
}
