// The drop file as a list of its lines, and the start-up step that fills the caller's record.
#pragma once

#include <cstdint>
#include <string_view>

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

  void ReadDrop(std::string_view filename);
  String DropString(uint16_t line);
  int32_t DropInteger(uint16_t line);
  bool DropBoolean(uint16_t line);
  void deletedroplist();
  void readdropfiles();

 private:
  Session& s_;
  platform::Files& files_;
  platform::Heap& heap_;
  DropIni& ini_;
};

}  // namespace door
