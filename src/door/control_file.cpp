#include "door/control_file.h"

#include <memory>

#include "platform/halt.h"

namespace door {

namespace {

bool IsWhiteSpace(char c) {
  return c == '\t' || c == ' ' || c == ',';
}

bool IsComment(std::string_view line) {
  return !line.empty() && (line[0] == ';' || line[0] == '#' || line[0] == '%');
}

}  // namespace

void ControlFile::readall(std::string_view filename) {
  if (!NodeList.empty()) return;
  // A file made on the host with LF line ends (no CR anywhere) is read by its LFs; any file
  // holding a CR is read by the DOS rules.
  const std::unique_ptr<platform::TextReader> in =
      files_.TryOpenRead(filename, platform::LineEnds::DosOrLf, nullptr);
  if (in == nullptr) return;
  std::string line;
  while (!in->Eof()) {
    in->ReadLnInto(&line, String::kCapacity);
    if (IsComment(line)) continue;

    // Every other line makes a record, even one that ends up with an empty key.
    const platform::Heap::Block block = heap_.Take(kRecordBytes);
    NodeList.push_front(Node{{}, {}, block});
    Node& node = NodeList.front();

    const std::string_view text = line;
    std::size_t i = 0;
    while (i < text.size() && !IsWhiteSpace(text[i]))
      ++i;
    node.Class = text.substr(0, i);
    // Only blanks are skipped: a TAB or comma that ended the key starts the value.
    while (i < text.size() && text[i] == ' ')
      ++i;
    node.Value = text.substr(i);
    node.Class = Upper(node.Class);
  }
  in->Close();
}

String ControlFile::ResourceString(std::string_view C, std::string_view Def) {
  const String key = Upper(C);
  for (const Node& node : NodeList) {
    if (node.Class == key.view()) return String(node.Value);
  }
  return String(Def);
}

int32_t ControlFile::ResourceInteger(std::string_view C, int32_t Def) {
  const int32_t value = Str_To_Int(ResourceString(C, ""));
  return value == -1 ? Def : value;
}

bool ControlFile::ResourceBoolean(std::string_view C, bool Def) {
  const String S = Upper(ResourceString(C, ""));
  const int32_t I = ResourceInteger(C, -1);
  bool result = Def;
  if (S == "YES" || S == "Y" || S == "TRUE" || S == "T" || S == "ON") result = true;
  if (I > 0) result = true;
  if (S == "NO" || S == "N" || S == "FALSE" || S == "F" || S == "OFF") result = false;
  if (I == 0) result = false;
  return result;
}

void ControlFile::checkdropfilepath(std::string_view whole) {
  // A path cut to fit names another directory (cut just after a "\" it is the parent), and so
  // is a full one that has no room left for the "\" the drop-file reader puts after it: such
  // a path is never opened. The whole path stays in the session for the message.
  const bool fits = whole.size() < s_.dropfilepath.kCapacity ||
                    (whole.size() == s_.dropfilepath.kCapacity && whole.back() == '\\');
  s_.dropfilepath_cut = fits ? std::string_view() : whole;
  if (!fits) platform::run_error(platform::kPathNotFound, "DROPFILE");
}

void ControlFile::initdoordriver(std::string_view filen) {
  readall(filen);
  // Six of these keep what the command line gave them unless the file names them.
  const String dropfile =
      ResourceString("DropFile", s_.dropfilepath_cut.empty() ? s_.dropfilepath.view()
                                                             : s_.dropfilepath_cut.view());
  s_.dropfilepath = dropfile;
  checkdropfilepath(dropfile);
  s_.lockedbaud = ResourceInteger("LockedBaud", s_.lockedbaud);
  s_.sysop_first_name = ResourceString("SysopFirst", "Joe");
  s_.sysop_last_name = ResourceString("SysopLast", "Sysop");
  s_.BBSType = ResourceString("BBSType", s_.BBSType);
  s_.Com_port = LowByte(ResourceInteger("ComPort", s_.Com_port));
  s_.usefossil = ResourceBoolean("FOSSIL", s_.usefossil);
  s_.NonSport = ResourceString("Port", "0");
  s_.NonSIrq = LowInteger(ResourceInteger("Irq", s_.NonSIrq));
  s_.maxtime = LowWord(ResourceInteger("MaxTime", 0));
  s_.board_name = ResourceString("BBSName", "Joes BBS!");
}

}  // namespace door
