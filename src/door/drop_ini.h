// DROP.INI: the drop-file definitions, one section per BBS type.
//
// A general reader of section headers ("[" ... and the last character, whatever it is,
// dropped), key=value entries and comment lines (";" or "#" first). Every entry is kept in one
// list, newest first, tagged with the section it stood in.
#pragma once

#include <cstdint>
#include <forward_list>
#include <string>
#include <string_view>

#include "door/str.h"
#include "platform/files.h"
#include "platform/heap.h"

namespace door {

// The section and key arguments of the lookups keep 32 characters.
using TEntry = ShortString<32>;

class DropIni {
 public:
  DropIni(platform::Files& files, platform::Heap& heap) : files_(files), heap_(heap) {}

  // Adds the entries of FName to the list, without clearing it first. 0 when the whole file
  // was read, 1 when it cannot be opened (nothing added), 2 when memory ran short (the
  // entries read so far stay).
  int16_t LoadINI(std::string_view FName);
  // The value of key Entry in section Section (either in any case), or Default upper-cased.
  String GetEntry(TEntry Section, TEntry Entry, std::string_view Default);
  // The entry's value as a number (-1 when it is not one), or Default when there is none.
  int32_t GetEntryI(TEntry Section, TEntry Entry, int32_t Default);
  // Releases every entry; lookups give their defaults until the next LoadINI.
  void FreeINI();

  // The heap space a block of M bytes takes, as the memory guard counts it (a Word).
  static uint16_t MemUsed(uint16_t M) { return static_cast<uint16_t>(platform::BlockCharge(M)); }

  // An entry record: three text pointers and the link, 4 bytes each.
  static constexpr std::size_t kRecordBytes = 16;
  // Below this many bytes in the largest free block, each entry is checked before it is made.
  static constexpr std::size_t kGuardBytes = 300;

 private:
  // A text, charged on the heap as its own block sized to its content and a terminating NUL.
  struct Text {
    std::string text;
    platform::Heap::Block block;
  };
  struct TEntryList {
    Text Entry;                   // the key, upper-cased
    Text Value;                   // trimmed, case kept
    Text section;                 // upper-cased; empty before the first header
    platform::Heap::Block block;  // the record itself
  };

  Text MakeText(std::string_view s);
  void Release(const Text& t);

  platform::Files& files_;
  platform::Heap& heap_;
  std::forward_list<TEntryList> List;
  // The current section. Like the list it outlives one LoadINI: a second file's entries before
  // its first header belong to the last section of the file read before.
  String Sec;
};

}  // namespace door
