// The control file (HALCYONE.CTL): one key and value per line, kept as a list of records.
#pragma once

#include <cstdint>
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

  void readall(std::string_view filename);
  String ResourceString(std::string_view C, std::string_view Def);
  int32_t ResourceInteger(std::string_view C, int32_t Def);
  bool ResourceBoolean(std::string_view C, bool Def);
  void initdoordriver(std::string_view filen);

 private:
  Session& s_;
  platform::Files& files_;
  platform::Heap& heap_;
};

}  // namespace door
