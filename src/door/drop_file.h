// The drop file as a list of its lines, and the start-up step that fills the caller's record
// from it through the definitions of DROP.INI.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "door/drop_ini.h"
#include "door/session_state.h"
#include "door/str.h"
#include "platform/files.h"
#include "platform/heap.h"

namespace door {

class DropFile {
 public:
  DropFile(Session& session, platform::Files& files, platform::Heap& heap, DropIni& ini)
      : s_(session), files_(files), heap_(heap), ini_(ini) {}

  // Loads the file's lines in file order. Does nothing when the list already holds lines; a
  // file that cannot be opened leaves it empty (false).
  bool ReadDrop(std::string_view filename);
  // Line `line` (the first is 1); empty when there is no such line.
  String DropString(uint16_t line);
  // The line as a number; 0 for a missing line, a text that is not a number, and "-1".
  int32_t DropInteger(uint16_t line);
  // The line as yes or no: YES Y TRUE T ON GR or a number above 0 is yes; anything else no.
  bool DropBoolean(uint16_t line);
  // Releases every line.
  void deletedroplist();
  // The start-up step: the caller's record, the port, the node and the display mode.
  void readdropfiles();
  // What the start-up step found: whether DROP.INI could be opened, the drop file's name as
  // DROP.INI gives it (in the drop file path), and whether that file could be opened.
  bool ini_found() const { return ini_found_; }
  const String& drop_name() const { return drop_name_; }
  bool drop_found() const { return drop_found_; }

  // What a line is charged on the heap: Value string[80] and a 4-byte link.
  static constexpr std::size_t kLineBytes = (80 + 1) + 4;

 private:
  struct List {
    ShortString<80> Value;
    platform::Heap::Block block;  // the line's charge on the door's heap
  };

  void additem(std::string_view temp);
  // The drop-file line that DROP.INI gives for key K in the BBS type's section; 0 or a
  // wrapped -1 when it gives none, and neither names a line.
  uint16_t LineOf(std::string_view K);

  Session& s_;
  platform::Files& files_;
  platform::Heap& heap_;
  DropIni& ini_;
  std::vector<List> listhead;
  bool ini_found_ = false;
  String drop_name_;
  bool drop_found_ = false;
};

}  // namespace door
