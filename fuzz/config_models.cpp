#include "config_models.h"

#include <algorithm>

#include "fuzz_support.h"

namespace fuzz {

namespace {

std::string Cut(std::string_view s, std::size_t capacity) {
  return std::string(s.substr(0, capacity));
}

bool OneOf(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), s) != words.end();
}

std::string WithoutLeading(std::string_view s, char c) {
  while (!s.empty() && s.front() == c)
    s.remove_prefix(1);
  return std::string(s);
}

std::string WithoutTrailing(std::string_view s, char c) {
  while (!s.empty() && s.back() == c)
    s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::vector<std::string> ConfigLines(std::string_view data, std::size_t capacity) {
  const std::string_view text = data.substr(0, data.find('\x1A'));
  if (text.find('\r') != std::string_view::npos) return DosLines(data, capacity);
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(Cut(text.substr(i, end - i), capacity));
    i = end + 1;
  }
  return lines;
}

// The control file.

void ControlModel::Load(std::optional<std::string_view> file) {
  if (!records_.empty() || !file) return;
  for (const std::string& line : ConfigLines(*file, 255)) {
    if (!line.empty() && (line[0] == ';' || line[0] == '#' || line[0] == '%')) continue;
    std::size_t end = 0;
    while (end < line.size() && line[end] != '\t' && line[end] != ' ' && line[end] != ',')
      ++end;
    std::size_t start = end;
    while (start < line.size() && line[start] == ' ')
      ++start;
    records_.push_back({AsciiUpper(Cut(line.substr(0, end), 40)), Cut(line.substr(start), 80)});
  }
}

std::string ControlModel::String(std::string_view C, std::string_view Def) const {
  const std::string key = AsciiUpper(Cut(C, 255));
  for (auto r = records_.rbegin(); r != records_.rend(); ++r)
    if (r->key == key) return r->value;
  return Cut(Def, 255);
}

int32_t ControlModel::Integer(std::string_view C, int32_t Def) const {
  const int32_t value = ReferenceStrToInt(String(C, ""));
  return value == -1 ? Def : value;
}

bool ControlModel::Boolean(std::string_view C, bool Def) const {
  const std::string S = AsciiUpper(String(C, ""));
  const int32_t I = Integer(C, -1);
  bool result = Def;
  if (OneOf(S, {"YES", "Y", "TRUE", "T", "ON"})) result = true;
  if (I > 0) result = true;
  if (OneOf(S, {"NO", "N", "FALSE", "F", "OFF"})) result = false;
  if (I == 0) result = false;
  return result;
}

void ControlModel::Apply(door::Session& s) const {
  s.dropfilepath = Cut(String("DropFile", s.dropfilepath.view()), 60);
  s.lockedbaud = Integer("LockedBaud", s.lockedbaud);
  s.sysop_first_name = Cut(String("SysopFirst", "Joe"), 30);
  s.sysop_last_name = Cut(String("SysopLast", "Sysop"), 30);
  s.BBSType = Cut(String("BBSType", s.BBSType.view()), 13);
  s.Com_port = static_cast<uint8_t>(Integer("ComPort", s.Com_port) & 0xFF);
  s.usefossil = Boolean("FOSSIL", s.usefossil);
  s.NonSport = Cut(String("Port", "0"), 4);
  s.NonSIrq = static_cast<int16_t>(static_cast<uint16_t>(Integer("Irq", s.NonSIrq) & 0xFFFF));
  s.maxtime = static_cast<uint16_t>(Integer("MaxTime", 0) & 0xFFFF);
  s.board_name = Cut(String("BBSName", "Joes BBS!"), 30);
}

// DROP.INI.

int IniModel::Load(std::optional<std::string_view> file) {
  if (!file) return 1;
  for (const std::string& line : ConfigLines(*file, 255)) {
    const std::string S = WithoutLeading(WithoutLeading(line, ' '), '\t');
    if (S.empty()) continue;
    if (S[0] == '[') {
      const std::string header = AsciiUpper(S);
      sec_ = header.size() >= 2 ? header.substr(1, header.size() - 2) : "";
      continue;
    }
    if (S[0] == '#' || S[0] == ';') continue;

    std::string E;
    std::string V;
    const std::size_t eq = S.find('=');
    if (eq != std::string::npos) {
      V = S.substr(eq + 1);
      V = WithoutLeading(V, ' ');
      V = WithoutLeading(V, '\t');
      V = WithoutTrailing(V, ' ');
      V = WithoutTrailing(V, '\t');
      E = S.substr(0, eq);
      E = WithoutTrailing(E, ' ');
      E = WithoutTrailing(E, '\t');
      E = AsciiUpper(E);
    }

    // The guard looks only when less than 300 bytes are free in one block.
    const std::size_t guarded =
        HeapCharge(E.size() + 1) + HeapCharge(V.size() + 1) + HeapCharge(16);
    if (free_ < 300 && free_ < guarded) return 2;
    if (E.empty() || V.empty()) continue;
    const std::size_t cost = guarded + HeapCharge(sec_.size() + 1);
    if (free_ != SIZE_MAX) {
      if (cost > free_) return kHeapStop;
      free_ -= cost;
    }
    charged_ += cost;
    entries_.push_back({E, V, sec_});
  }
  return 0;
}

const IniModel::Entry* IniModel::Find(std::string_view section, std::string_view entry) const {
  const std::string s = AsciiUpper(Cut(section, 32));
  const std::string e = AsciiUpper(Cut(entry, 32));
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (it->section == s && it->entry == e) return &*it;
  return nullptr;
}

std::string IniModel::Get(std::string_view section, std::string_view entry,
                          std::string_view def) const {
  const Entry* found = Find(section, entry);
  return found != nullptr ? found->value : AsciiUpper(Cut(def, 255));
}

int32_t IniModel::GetI(std::string_view section, std::string_view entry, int32_t def) const {
  const Entry* found = Find(section, entry);
  return found != nullptr ? ReferenceStrToInt(found->value) : def;
}

// The drop file.

void DropModel::Load(std::optional<std::string_view> file) {
  if (!lines_.empty() || !file) return;
  for (const std::string& line : ConfigLines(*file, 255))
    lines_.push_back(Cut(line, 80));
}

std::string DropModel::String(uint16_t line) const {
  return line >= 1 && line <= lines_.size() ? lines_[line - 1] : "";
}

int32_t DropModel::Integer(uint16_t line) const {
  const int32_t value = ReferenceStrToInt(String(line));
  return value == -1 ? 0 : value;
}

bool DropModel::Boolean(uint16_t line) const {
  const std::string S = AsciiUpper(String(line));
  const int32_t I = Integer(line);
  bool result = false;
  if (OneOf(S, {"YES", "Y", "TRUE", "T", "ON", "GR"})) result = true;
  if (I > 0) result = true;
  if (OneOf(S, {"NO", "N", "FALSE", "F", "OFF"})) result = false;
  return result;
}

void ReferenceReadDropFiles(
    door::Session& s, const IniModel& ini, DropModel& drop,
    const std::function<std::optional<std::string>(const std::string&)>& drop_file_of) {
  if (s.BBSType.empty()) s.BBSType = "DOORSYS";
  const std::string type(s.BBSType.view());

  std::string path(s.dropfilepath.view());
  if ((path.empty() || path.back() != '\\') && path.size() < 60) path += '\\';
  s.dropfilepath = path;
  // The name is a STRING: what does not fit is lost.
  const std::string name = Cut(path + ini.Get(type, "DosName", "DOOR.SYS"), 255);
  const std::optional<std::string> bytes = drop_file_of(name);
  if (bytes) {
    drop.Load(std::string_view(*bytes));
  } else {
    drop.Load(std::nullopt);
  }

  const auto line_of = [&](std::string_view key) {
    return static_cast<uint16_t>(ini.GetI(type, key, 0) & 0xFFFF);
  };
  s.user_first_name = Cut(drop.String(line_of("FirstName")), 30);
  if (ini.GetI(type, "LastName", 0) == ini.GetI(type, "FirstName", 0)) {
    const std::string full(s.user_first_name.view());
    const std::size_t blank = full.find(' ');
    s.user_first_name = blank == std::string::npos ? "" : full.substr(0, blank);
    s.user_last_name = blank == std::string::npos ? full : full.substr(blank + 1);
  } else {
    s.user_last_name = Cut(drop.String(line_of("LastName")), 30);
  }
  s.user_citystate = Cut(drop.String(line_of("CityState")), 30);
  s.baud_rate = drop.Integer(line_of("BaudRate"));
  s.user_access_level = static_cast<uint16_t>(drop.Integer(line_of("AccessLevel")) & 0xFFFF);
  const bool ansi = drop.Boolean(line_of("Ansi"));
  s.bbs_time_left = static_cast<uint16_t>(drop.Integer(line_of("MinutesLeft")) & 0xFFFF);
  if (s.lockedbaud == 0) s.lockedbaud = drop.Integer(line_of("LockedBaud"));
  if (s.Com_port == 0) {
    if (type == "DOORSYS" || type == "DORINFO") {
      // A device name: the character after the first capital M, else the first character.
      const std::string device = drop.String(line_of("ComPort"));
      const std::size_t m = device.find('M');
      const std::string digit =
          m == std::string::npos ? device.substr(0, 1) : device.substr(m + 1, 1);
      s.Com_port = static_cast<uint8_t>(ReferenceStrToInt(digit) & 0xFF);
    } else {
      s.Com_port = static_cast<uint8_t>(drop.Integer(line_of("ComPort")) & 0xFF);
    }
  }
  if (s.Node_Num == 0) s.Node_Num = static_cast<uint16_t>(drop.Integer(line_of("Node")) & 0xFFFF);
  if (s.baud_rate == 0 || s.Com_port == 0) s.Local = true;
  s.graphics = ansi ? 2 : 1;
}

}  // namespace fuzz
