// DROP.INI: the drop-file definitions, one section per BBS type.
#pragma once

#include <cstdint>
#include <string_view>

#include "door/str.h"
#include "platform/files.h"
#include "platform/heap.h"

namespace door {

class DropIni {
 public:
  DropIni(platform::Files& files, platform::Heap& heap) : files_(files), heap_(heap) {}

  // 0 when the whole file was read, 1 when it cannot be opened, 2 when memory ran short.
  int16_t LoadINI(std::string_view FName);
  String GetEntry(std::string_view Section, std::string_view Entry, std::string_view Default);
  int32_t GetEntryI(std::string_view Section, std::string_view Entry, int32_t Default);
  void FreeINI();

 private:
  platform::Files& files_;
  platform::Heap& heap_;
};

}  // namespace door
