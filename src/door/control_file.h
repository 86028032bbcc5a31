// The control file (HALCYONE.CTL): one key and value per line, kept as a list of records.
//
// A line is a key, ended by a TAB, a blank or a comma, then the value: blanks after the key are
// skipped, but a TAB or comma that ended it stays as the value's first character. There is no
// equals sign. A line whose very first character is ";", "#" or "%" is a comment. Keys are
// upper-cased; values keep their case and their trailing blanks.
#pragma once

#include <cstdint>
#include <forward_list>
#include <string_view>

#include "door/session_state.h"
#include "door/str.h"
#include "platform/files.h"
#include "platform/heap.h"

namespace door {

class ControlFile {
 public:
  ControlFile(Session& session, platform::Files& files, platform::Heap& heap)
      : s_(session), files_(files), heap_(heap) {}

  // Loads the file's lines, newest first. Does nothing when the list already holds records; a
  // file that cannot be opened leaves it empty.
  void readall(std::string_view filename);
  // The value of key C (any case), or Def.
  String ResourceString(std::string_view C, std::string_view Def);
  // The value as a number; Def when it is missing or not a number (or is -1).
  int32_t ResourceInteger(std::string_view C, int32_t Def);
  // The value as yes or no: a yes or no word, or a number (above 0 yes, 0 no); else Def.
  bool ResourceBoolean(std::string_view C, bool Def);
  // readall, then the session's settings from it. A drop-file path that does not fit is the
  // run-time error stop 3 (see checkdropfilepath).
  void initdoordriver(std::string_view filen);

  // What a record is charged on the heap: Class string[40], Value string[80] and a 4-byte link.
  static constexpr std::size_t kRecordBytes = (40 + 1) + (80 + 1) + 4;

 private:
  // Stops with error 3 when `whole`, the drop-file path as given, does not fit dropfilepath.
  void checkdropfilepath(std::string_view whole);

  struct Node {
    ShortString<40> Class;
    ShortString<80> Value;
    platform::Heap::Block block;  // the record's charge on the door's heap
  };

  Session& s_;
  platform::Files& files_;
  platform::Heap& heap_;
  // Newest first: the last line that names a key is the one a lookup finds.
  std::forward_list<Node> NodeList;
};

}  // namespace door
