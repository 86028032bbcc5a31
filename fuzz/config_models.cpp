#include "config_models.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "fuzz_support.h"
#include "platform/heap.h"

namespace fuzz {

namespace {

std::string Cut(std::string_view s, std::size_t capacity) {
  return std::string(s.substr(0, capacity));
}

template <typename Words>
bool OneOf(std::string_view s, const Words& words) {
  return std::find(std::begin(words), std::end(words), s) != std::end(words);
}

// The trimming steps the formats describe: each removes one run of a character from one end,
// and they are taken in the order given.
enum class End { Front, Back };
struct TrimStep {
  End end;
  char c;
};

std::string Trim(std::string_view s, std::initializer_list<TrimStep> steps) {
  for (const TrimStep& step : steps) {
    if (step.end == End::Front) {
      const std::size_t first = s.find_first_not_of(step.c);
      s.remove_prefix(first == std::string_view::npos ? s.size() : first);
    } else {
      const std::size_t last = s.find_last_not_of(step.c);
      s = s.substr(0, last == std::string_view::npos ? 0 : last + 1);
    }
  }
  return std::string(s);
}

// The yes and no words of the control file; the drop file also takes GR for yes.
constexpr std::string_view kYesWords[] = {"YES", "Y", "TRUE", "T", "ON"};
constexpr std::string_view kDropYesWords[] = {"YES", "Y", "TRUE", "T", "ON", "GR"};
constexpr std::string_view kNoWords[] = {"NO", "N", "FALSE", "F", "OFF"};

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

// The control file: a line whose very first character is ";", "#" or "%" is a comment; any
// other line is a setting whose key runs to the first TAB, blank or comma (40 characters kept,
// upper-cased) and whose value, after the blanks (only) that follow the key, is the rest of
// the line as written (80 kept). The first file that holds a setting line is the only one.

void ControlModel::Load(std::optional<std::string_view> file) {
  if (!records_.empty() || !file) return;
  for (const std::string& line : ConfigLines(*file, 255)) {
    if (!line.empty() && std::string_view(";#%").find(line[0]) != std::string_view::npos) continue;
    const std::size_t key_end =
        std::min(line.find_first_of(std::string_view("\t ,", 3)), line.size());
    const std::size_t value_start = std::min(line.find_first_not_of(' ', key_end), line.size());
    Record r{AsciiUpper(Cut(std::string_view(line).substr(0, key_end), 40)),
             Cut(std::string_view(line).substr(value_start), 80)};
    table_[r.key] = r.value;
    records_.push_back(std::move(r));
  }
}

std::string ControlModel::String(std::string_view C, std::string_view Def) const {
  const auto found = table_.find(AsciiUpper(Cut(C, 255)));
  return found != table_.end() ? found->second : Cut(Def, 255);
}

int32_t ControlModel::Integer(std::string_view C, int32_t Def) const {
  const int32_t value = ReferenceStrToInt(String(C, ""));
  return value == -1 ? Def : value;
}

// The ordered rules (yes word, positive number, no word, zero; each later one overriding)
// come to: a no word or a zero is no; else a yes word or a positive number is yes; else Def.
bool ControlModel::Boolean(std::string_view C, bool Def) const {
  const std::string S = AsciiUpper(String(C, ""));
  const int32_t I = Integer(C, -1);
  if (OneOf(S, kNoWords) || I == 0) return false;
  if (OneOf(S, kYesWords) || I > 0) return true;
  return Def;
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

// DROP.INI: after one run of leading blanks and then one of leading TABs, a line is nothing
// (empty), a section header ("[": the upper-cased line less its first and last characters,
// whatever they are), a comment (";" or "#"), or an entry: the key is the text before the
// first "=" less trailing blanks then trailing TABs, upper-cased; the value the text after it
// less leading blanks, leading TABs, trailing blanks and trailing TABs, case kept. An entry
// with an empty key or value adds nothing. When the heap's free block is below 300 bytes and
// cannot hold the key's, the value's and the record's blocks, loading ends with 2 (the check
// comes before the empty key or value is skipped). Each entry takes four blocks: the record
// of 16 bytes and the key, value and section copies, each one byte longer than its text.

int IniModel::Load(std::optional<std::string_view> file) {
  if (!file) return 1;
  for (const std::string& line : ConfigLines(*file, 255)) {
    const std::string S = Trim(line, {{End::Front, ' '}, {End::Front, '\t'}});
    if (S.empty()) continue;
    if (S.front() == '[') {
      sec_ = S.size() < 2 ? "" : AsciiUpper(std::string_view(S).substr(1, S.size() - 2));
      continue;
    }
    if (S.front() == ';' || S.front() == '#') continue;

    const std::size_t eq = S.find('=');
    const std::string_view before =
        eq == std::string::npos ? "" : std::string_view(S).substr(0, eq);
    const std::string_view after =
        eq == std::string::npos ? "" : std::string_view(S).substr(eq + 1);
    const std::string E = AsciiUpper(Trim(before, {{End::Back, ' '}, {End::Back, '\t'}}));
    const std::string V =
        Trim(after, {{End::Front, ' '}, {End::Front, '\t'}, {End::Back, ' '}, {End::Back, '\t'}});

    if (free_ < 300 && free_ < platform::BlockCharge(E.size() + 1) +
                                   platform::BlockCharge(V.size() + 1) +
                                   platform::BlockCharge(16)) {
      return 2;
    }
    if (E.empty() || V.empty()) continue;
    for (const std::size_t block : {std::size_t{16}, E.size() + 1, V.size() + 1, sec_.size() + 1}) {
      if (free_ != SIZE_MAX) {
        if (platform::BlockCharge(block) > free_) return kHeapStop;
        free_ -= platform::BlockCharge(block);
      }
      charged_ += platform::BlockCharge(block);
    }
    entries_.push_back({E, V, sec_});
    table_[{sec_, E}] = V;
  }
  return 0;
}

// A lookup cuts its section and key to 32 characters and upper-cases them; only an exact match
// of both finds an entry, the file's last one for that pair.
std::string IniModel::Get(std::string_view section, std::string_view entry,
                          std::string_view def) const {
  const auto found = table_.find({AsciiUpper(Cut(section, 32)), AsciiUpper(Cut(entry, 32))});
  return found != table_.end() ? found->second : AsciiUpper(Cut(def, 255));
}

int32_t IniModel::GetI(std::string_view section, std::string_view entry, int32_t def) const {
  const auto found = table_.find({AsciiUpper(Cut(section, 32)), AsciiUpper(Cut(entry, 32))});
  return found != table_.end() ? ReferenceStrToInt(found->second) : def;
}

// The drop file: its lines in file order, 80 characters of each kept, numbered from 1; loaded
// once.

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

// Starting from no, the ordered rules (yes word or GR, positive number, no word) come to: yes
// when a yes word or a positive number, unless a no word.
bool DropModel::Boolean(uint16_t line) const {
  const std::string S = AsciiUpper(String(line));
  return !OneOf(S, kNoWords) && (OneOf(S, kDropYesWords) || Integer(line) > 0);
}

namespace {

// The BBS type a session reads under: DOORSYS unless one is named.
std::string TypeOf(const door::Session& s) {
  return s.BBSType.empty() ? "DOORSYS" : std::string(s.BBSType.view());
}

// The drop-file directory ends in a backslash, unless its 60 characters leave no room for one.
std::string DirectoryOf(const door::Session& s) {
  const std::string path(s.dropfilepath.view());
  const bool ends_in_backslash = !path.empty() && path.back() == '\\';
  return ends_in_backslash || path.size() >= 60 ? path : path + '\\';
}

// The items of the caller's record as the drop file gives them, before they meet the session.
struct DropItems {
  std::string first_name, last_name, city;  // 30 characters each
  int32_t baud = 0;
  int32_t locked_baud = 0;
  uint16_t access = 0;
  uint16_t minutes = 0;
  uint16_t node = 0;
  uint8_t port = 0;
  bool ansi = false;
};

// A one-character text is a number only when it is a decimal digit; anything else, and the
// empty text, reads as -1, of which a Byte keeps 255.
uint8_t PortOfCharacter(std::string_view one) {
  return one.size() == 1 && one[0] >= '0' && one[0] <= '9' ? static_cast<uint8_t>(one[0] - '0')
                                                           : 255;
}

DropItems ItemsOf(const std::string& type, const IniModel& ini, const DropModel& drop) {
  // Each key gives a line by the low 16 bits of its number: a missing key 0, one that is not a
  // number -1, neither of which is a line.
  const auto number_of = [&](std::string_view key) { return ini.GetI(type, key, 0); };
  const auto line = [&](std::string_view key) {
    return static_cast<uint16_t>(static_cast<uint32_t>(number_of(key)) % 65536);
  };
  const auto text = [&](std::string_view key) { return Cut(drop.String(line(key)), 30); };
  const auto number = [&](std::string_view key) { return drop.Integer(line(key)); };
  const auto word = [&](std::string_view key) {
    return static_cast<uint16_t>(static_cast<uint32_t>(number(key)) % 65536);
  };

  DropItems d;
  // When both name keys give the same number (or both are missing), the line of the first name
  // holds the whole name: the first name is what stands before its first blank, the last name
  // what follows it; a name without a blank is all last name.
  if (number_of("FirstName") == number_of("LastName")) {
    const std::string whole = text("FirstName");
    const std::size_t blank = whole.find(' ');
    d.first_name = blank == std::string::npos ? "" : whole.substr(0, blank);
    d.last_name = blank == std::string::npos ? whole : whole.substr(blank + 1);
  } else {
    d.first_name = text("FirstName");
    d.last_name = text("LastName");
  }
  d.city = text("CityState");
  d.baud = number("BaudRate");
  d.locked_baud = number("LockedBaud");
  d.access = word("AccessLevel");
  d.minutes = word("MinutesLeft");
  d.node = word("Node");
  d.ansi = drop.Boolean(line("Ansi"));
  // DOORSYS and DORINFO, exactly so written, name the port as a device (COM2:): its number is
  // the character after the first capital M, or the first character where there is no M.
  // Every other type writes the number itself.
  if (type == "DOORSYS" || type == "DORINFO") {
    const std::string device = drop.String(line("ComPort"));
    const std::size_t m = device.find('M');
    const std::size_t at = m == std::string::npos ? 0 : m + 1;
    d.port = PortOfCharacter(std::string_view(device).substr(std::min(at, device.size()), 1));
  } else {
    d.port = static_cast<uint8_t>(static_cast<uint32_t>(number("ComPort")) % 256);
  }
  return d;
}

}  // namespace

std::string ReferenceDropFileName(const door::Session& s, const IniModel& ini) {
  // The name is a STRING: what does not fit is lost.
  return Cut(DirectoryOf(s) + ini.Get(TypeOf(s), "DosName", "DOOR.SYS"), 255);
}

void ReferenceReadDropFiles(
    door::Session& s, const IniModel& ini, DropModel& drop,
    const std::function<std::optional<std::string>(const std::string&)>& drop_file_of) {
  const std::optional<std::string> bytes = drop_file_of(ReferenceDropFileName(s, ini));
  drop.Load(bytes ? std::optional<std::string_view>(*bytes) : std::nullopt);
  const DropItems d = ItemsOf(TypeOf(s), ini, drop);

  // The drop file decides the caller's record and the display mode whatever was set before;
  // the locked speed, the port and the node only where the command line and the control file
  // left them 0. The session is local when, after that, the caller's speed or the port is 0;
  // it is never made not local.
  door::Session after = s;
  after.BBSType = TypeOf(s);
  after.dropfilepath = DirectoryOf(s);
  after.user_first_name = d.first_name;
  after.user_last_name = d.last_name;
  after.user_citystate = d.city;
  after.baud_rate = d.baud;
  after.user_access_level = d.access;
  after.bbs_time_left = d.minutes;
  after.lockedbaud = s.lockedbaud != 0 ? s.lockedbaud : d.locked_baud;
  after.Com_port = s.Com_port != 0 ? s.Com_port : d.port;
  after.Node_Num = s.Node_Num != 0 ? s.Node_Num : d.node;
  after.Local = s.Local || d.baud == 0 || after.Com_port == 0;
  after.graphics = d.ansi ? door::ANSI : door::ASCII;
  s = after;
}

}  // namespace fuzz
