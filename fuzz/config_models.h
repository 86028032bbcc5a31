// Reference models of the three configuration sources (the control file, DROP.INI and the drop
// file), written from the formats' documented rules rather than from the readers: each line is
// classified by what the rules say it is, a later line for the same key simply replaces the
// earlier one in a table, and the yes/no readings are stated as the outcome the ordered rules
// give. What the units keep (lists newest first, bounded texts, heap blocks) is checked against
// that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/session_state.h"

namespace fuzz {

// The readers' line rule: a file that holds no CR at all (before its Ctrl-Z) is read with LF as
// the line end, as a file written on the host would be; any other file by the DOS rule.
std::vector<std::string> ConfigLines(std::string_view data, std::size_t capacity);

class ControlModel {
 public:
  struct Record {
    std::string key;    // upper-cased, at most 40 characters; empty for a line with no setting
    std::string value;  // as written, at most 80 characters
  };

  // readall: does nothing once records are held; a missing file (nullopt) adds none.
  void Load(std::optional<std::string_view> file);
  bool empty() const { return records_.empty(); }
  const std::vector<Record>& records() const { return records_; }

  std::string String(std::string_view C, std::string_view Def) const;
  int32_t Integer(std::string_view C, int32_t Def) const;
  bool Boolean(std::string_view C, bool Def) const;
  // initdoordriver's settings, applied to s.
  void Apply(door::Session& s) const;

 private:
  std::vector<Record> records_;               // every setting line, in file order
  std::map<std::string, std::string> table_;  // key to value; a later line replaces
};

class IniModel {
 public:
  struct Entry {
    std::string entry;    // upper-cased key
    std::string value;    // trimmed, case kept
    std::string section;  // upper-cased
  };
  static constexpr int kHeapStop = 203;

  // heap_free: the bytes the heap has free when loading starts (one free block).
  explicit IniModel(std::size_t heap_free = SIZE_MAX) : free_(heap_free) {}

  // LoadINI's result: 0 read whole, 1 not openable, 2 memory short; kHeapStop when an
  // allocation the guard let through cannot be met (the run-time error stop).
  int Load(std::optional<std::string_view> file);
  std::string Get(std::string_view section, std::string_view entry, std::string_view def) const;
  int32_t GetI(std::string_view section, std::string_view entry, int32_t def) const;
  // FreeINI: every block goes back, and the free blocks join up again.
  void Free() {
    entries_.clear();
    table_.clear();
    if (free_ != SIZE_MAX) free_ += charged_;
    charged_ = 0;
  }
  const std::vector<Entry>& entries() const { return entries_; }
  const std::string& current_section() const { return sec_; }
  // The bytes the entries held take on the heap.
  std::size_t charged() const { return charged_; }

 private:
  std::vector<Entry> entries_;  // file order
  // (section, key) to value; a later entry replaces
  std::map<std::pair<std::string, std::string>, std::string> table_;
  std::string sec_;  // lasts from one load to the next, as the loader's own
  std::size_t free_;
  std::size_t charged_ = 0;
};

class DropModel {
 public:
  void Load(std::optional<std::string_view> file);
  std::string String(uint16_t line) const;
  int32_t Integer(uint16_t line) const;
  bool Boolean(uint16_t line) const;
  std::size_t size() const { return lines_.size(); }

 private:
  std::vector<std::string> lines_;  // each at most 80 characters
};

// The DOS name of the drop file that readdropfiles reads for the session as the command line
// and the control file left it, with ini holding DROP.INI.
std::string ReferenceDropFileName(const door::Session& s, const IniModel& ini);

// The session after readdropfiles, with ini holding DROP.INI. drop_file_of gives the bytes of
// the file of a DOS name, or nullopt when there is none. Stated as what each field ends up as,
// not as the step's sequence: the drop file's items are read first, as the BBS type's section
// places them, and then meet the session by one rule per field.
void ReferenceReadDropFiles(
    door::Session& s, const IniModel& ini, DropModel& drop,
    const std::function<std::optional<std::string>(const std::string&)>& drop_file_of);

}  // namespace fuzz
