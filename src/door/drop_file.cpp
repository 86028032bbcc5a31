#include "door/drop_file.h"

#include <memory>

namespace door {

void DropFile::additem(std::string_view temp) {
  const platform::Heap::Block block = heap_.Take(kLineBytes);
  listhead.push_back(List{ShortString<80>(temp), block});
}

bool DropFile::ReadDrop(std::string_view filename) {
  if (!listhead.empty()) return true;
  // A drop file without any CR (a BBS on the host that ends lines with LF) is read by its LFs,
  // as the name restore reads it.
  const std::unique_ptr<platform::TextReader> in =
      files_.TryOpenRead(filename, platform::LineEnds::DosOrLf, nullptr);
  if (in == nullptr) return false;
  std::string line;
  while (!in->Eof()) {
    in->ReadLnInto(&line, String::kCapacity);
    additem(line);
  }
  in->Close();
  return true;
}

String DropFile::DropString(uint16_t line) {
  if (line == 0 || line > listhead.size()) return String();
  return String(listhead[line - 1].Value);
}

int32_t DropFile::DropInteger(uint16_t line) {
  const int32_t value = Str_To_Int(DropString(line));
  return value == -1 ? 0 : value;
}

bool DropFile::DropBoolean(uint16_t line) {
  const String S = Upper(DropString(line));
  const int32_t I = DropInteger(line);
  bool result = false;
  if (S == "YES" || S == "Y" || S == "TRUE" || S == "T" || S == "ON" || S == "GR") result = true;
  if (I > 0) result = true;
  if (S == "NO" || S == "N" || S == "FALSE" || S == "F" || S == "OFF") result = false;
  return result;
}

void DropFile::deletedroplist() {
  for (List& l : listhead)
    heap_.Give(l.block, kLineBytes);
  listhead.clear();
}

uint16_t DropFile::LineOf(std::string_view K) {
  return LowWord(ini_.GetEntryI(s_.BBSType, K, 0));
}

void DropFile::readdropfiles() {
  if (s_.BBSType.empty()) s_.BBSType = "DOORSYS";
  ini_found_ = ini_.LoadINI("DROP.INI") != 1;
  // A full 60-character path gets no backslash: it does not fit.
  if (s_.dropfilepath.empty() || s_.dropfilepath.back() != '\\') s_.dropfilepath += '\\';

  drop_name_ = ini_.GetEntry(s_.BBSType, "DosName", "DOOR.SYS");
  String name = s_.dropfilepath;
  name += drop_name_;
  drop_found_ = ReadDrop(name);

  s_.user_first_name = DropString(LineOf("FirstName"));
  if (ini_.GetEntryI(s_.BBSType, "LastName", 0) == ini_.GetEntryI(s_.BBSType, "FirstName", 0)) {
    // The whole name on one line (or neither named): split at the first blank of what the
    // first name kept.
    const ShortString<30> full = s_.user_first_name;
    const std::size_t blank = full.view().find(' ');
    if (blank == std::string_view::npos) {
      s_.user_first_name = "";
      s_.user_last_name = full;
    } else {
      s_.user_first_name = full.view().substr(0, blank);
      s_.user_last_name = full.view().substr(blank + 1);
    }
  } else {
    s_.user_last_name = DropString(LineOf("LastName"));
  }
  s_.user_citystate = DropString(LineOf("CityState"));
  s_.baud_rate = DropInteger(LineOf("BaudRate"));
  s_.user_access_level = LowWord(DropInteger(LineOf("AccessLevel")));
  const bool ansi = DropBoolean(LineOf("Ansi"));
  s_.bbs_time_left = LowWord(DropInteger(LineOf("MinutesLeft")));
  if (s_.lockedbaud == 0) s_.lockedbaud = DropInteger(LineOf("LockedBaud"));

  if (s_.Com_port == 0) {
    // DORINFO reads DORINFO1.DEF's "COM1" as a device; DORINFO1 (the restore's type) as a number.
    if (s_.BBSType == "DOORSYS" || s_.BBSType == "DORINFO") {
      // A device name such as COM2: the character after the first capital M, or the line's
      // first character when it holds none.
      const String device = DropString(LineOf("ComPort"));
      const std::size_t m = device.view().find('M');
      const std::size_t at = m == std::string_view::npos ? 0 : m + 1;
      const std::string_view digit = at < device.size() ? device.view().substr(at, 1) : "";
      s_.Com_port = LowByte(Str_To_Int(digit));
    } else {
      s_.Com_port = LowByte(DropInteger(LineOf("ComPort")));
    }
  }
  if (s_.Node_Num == 0) s_.Node_Num = LowWord(DropInteger(LineOf("Node")));

  if (s_.baud_rate == 0 || s_.Com_port == 0) s_.Local = true;
  // Whatever mode the command line chose, the drop file decides.
  s_.graphics = ansi ? ANSI : ASCII;
}

}  // namespace door
