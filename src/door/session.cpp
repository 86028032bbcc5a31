/*
 * Starts a door session, then keeps its time and status line. startup fills the shared session
 * record from the command line, the control file and the drop file, in that order, and only then
 * opens the port and tests the carrier. The time figures compare the clock with the start time
 * that startup stores first. displaystatus draws the bottom row and also ends the program when too
 * few minutes are left.
 */
#include "door/session.h"

#include <string>

#include "door/uart.h"
#include "platform/halt.h"

namespace door {

namespace {

// Row 25 of the local screen: the status line, in white on blue, below the output window.
constexpr int kStatusRow = platform::kScreenRows;
constexpr int kOutputLastRow = kStatusRow - 1;
constexpr int kStatusFirstColumn = 1;
// The programme name and node are centred about this column; the time left starts here.
constexpr int kStatusCentreColumn = 50;
constexpr int kTimeLeftColumn = 74;
constexpr uint8_t kStatusForeground = 15;
constexpr uint8_t kStatusBackground = 1;
// A save_sc no seconds value can equal: the time field is redrawn at the next update.
constexpr uint16_t kTimeFieldStale = 999;
constexpr int32_t kSecondsPerMinute = 60;

}  // namespace

// Time 1 is the later one. No date is passed, so midnight shows only in the hour: from 23:50:00 to
// 0:10:05 the later hour becomes 24 and the difference is 1205 seconds, or 0 h 20 min 5 s.
Elapsed elapsed(int32_t time1_hour, int32_t time1_min, int32_t time1_sec, int32_t time2_hour,
                int32_t time2_min, int32_t time2_sec) {
  if (time1_hour < time2_hour) time1_hour += 24;  // the session crossed midnight
  int32_t c = (time1_hour * 3600 + time1_min * 60 + time1_sec) -
              (time2_hour * 3600 + time2_min * 60 + time2_sec);
  Elapsed e;
  e.elap_hour = c >= 3600 ? LowWord(c / 3600) : uint16_t{0};
  c -= (c / 3600) * 3600;
  e.elap_min = c >= 60 ? LowWord(c / 60) : uint16_t{0};
  c -= (c / 60) * 60;
  e.elap_sec = LowWord(c);
  return e;
}

void SessionUnit::startup() {
  console_.ClrScr();
  // The defaults (control-file name, product title) are the record's start values.

  const platform::TimeOfDay now = clock_.GetTime();
  s_.st_hr = now.hour;
  s_.st_mn = now.minute;
  s_.st_sc = now.second;

  multitask_.checkos();
  start_.checkparameters();
  // Must run before readdropfiles, which needs the path and BBS type set here and takes the port
  // and locked speed from the drop file only while they are still 0.
  control_.initdoordriver(s_.ctlfile);
  // Only /L makes a session local before the drop file is read.
  const bool local_on_purpose = s_.Local;
  drop_.readdropfiles();
  if (s_.usefossil) s_.AsyncType = AsyncIoTypes::Fossil;
  // readdropfiles sets Local itself when the speed or port is 0, so a session can turn local
  // without anyone having asked for it.
  if (s_.Local && !local_on_purpose && s_.user_first_name.empty()) {
    EndIfTheCallersDetailsAreMissing();
  }
  if (s_.Local && s_.user_first_name.empty()) start_.local_login();
  displaystatus();

  if (!s_.Local) {
    comm_.AsyncOpenPort();
    comm_.AsyncSetBaud(s_.lockedbaud > 0 ? s_.lockedbaud : s_.baud_rate);
  }
  if (s_.baud_rate > 0 && s_.Com_port != 0 && !s_.Local && !comm_.AsyncCarrierPresent()) {
    carrier_loss_.dropmessage();
  }

  const String name = Upper(cmd_.invocation_name);
  if ((name == "HALCYONE" || name == "HALCYONE.EXE") && !s_.NEEDED) {
    graph_.sclrscr();
    graph_.sgoto_xy(1, 1);
    swrite("ERROR! Sysop did not specify config file with /!<CONFIG> PARAMETER");
    swriteln(" ");
    platform::halt(66, start_.WhyNoConfig());
  }
}

// Returns, leaving startup to ask for a name locally, when no COM line is wired or the drop file
// was opened. The causes are tested in order of dependence: without DROP.INI there is no section,
// and without a section the drop file's name is only a default.
void SessionUnit::EndIfTheCallersDetailsAreMissing() {
  int wired = 0;
  for (int com = 1; com <= C_MaxCom && wired == 0; ++com) {
    const platform::LineState line = notes_.Line(com);
    if (line != platform::LineState::Unknown && line != platform::LineState::Unwired) wired = com;
  }
  if (wired == 0) return;

  // A section always names the line of the caller's first name; without one, DROP.INI does
  // not describe the BBS type at all.
  constexpr int32_t kNoEntry = -2;
  std::string missing;
  if (!drop_.ini_found()) {
    // GetEntryI answers -1 for an entry that is not a number, so the default of -2 keeps an absent
    // entry apart from that.
    missing = "no DROP.INI in " + notes_.HostDirectory("");
  } else if (ini_.GetEntryI(s_.BBSType, "FirstName", kNoEntry) == kNoEntry) {
    missing = "DROP.INI in " + notes_.HostDirectory("") + " has no section for BBS type '" +
              s_.BBSType.str() + "' naming the caller's lines";
  } else {
    if (drop_.drop_found()) return;
    missing =
        "no drop file " + drop_.drop_name().str() + " in " + notes_.HostDirectory(s_.dropfilepath);
  }
  platform::halt(platform::kSetUpWrongExit,
                 missing + ", so the door knows no caller, yet " + notes_.Wiring(wired) +
                     " wires a line for one: it ends rather than ask the local keyboard for a "
                     "name (start it where DROP.INI is, or give /L for a local logon)");
}

void SessionUnit::swriteln(std::string_view s) {
  String line(s);
  line += "\n\r";
  graph_.gwrite(line);
}

Elapsed SessionUnit::SinceStart() {
  const platform::TimeOfDay now = clock_.GetTime();
  return elapsed(now.hour, now.minute, now.second, s_.st_hr, s_.st_mn, s_.st_sc);
}

// Whole minutes: 30 given, 12 used and a credit of 5 leave 23. Each call also gives up a time
// slice.
uint16_t SessionUnit::time_left() {
  const Elapsed e = SinceStart();
  const auto used = static_cast<int32_t>(e.elap_hour * 60 + e.elap_min);
  const uint16_t left = LowWord(s_.bbs_time_left - used + s_.time_credit);
  multitask_.giveslice();
  return left;
}

// The last column is poked because a normal write there would move the cursor on and could scroll
// the screen from the bottom row. Text beyond that column is dropped.
void SessionUnit::StatusText(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (console_.WhereX() >= platform::kScreenColumns) {
      console_.PokeText(platform::kScreenColumns, console_.WhereY(), text.substr(i, 1));
      return;
    }
    console_.Write(text.substr(i, 1));
  }
}

void SessionUnit::display_Fkeys() {
  s_.save_sc = kTimeFieldStale;
  console_.GotoXY(kStatusFirstColumn, kStatusRow);
  console_.ClrEol();
  StatusText(" F2=Chat \xB3 F3=Chat Window \xB3 F7=+5Min \xB3 F8=-5Min \xB3 F10=Eject\xB3");
}

void SessionUnit::displaystatus() {
  // The cursor is saved before the window grows to take in row 25. Both windows start at 1,1, so
  // the saved position still fits when it is restored at the end.
  const int column = console_.WhereX();
  const int row = console_.WhereY();
  console_.Window(1, 1, platform::kScreenColumns, kStatusRow);
  console_.TextColor(kStatusForeground);
  console_.TextBackground(kStatusBackground);

  if (s_.f1toggle == 0) {
    console_.GotoXY(kStatusFirstColumn, kStatusRow);
    console_.ClrEol();
    String caller = s_.user_first_name;
    caller += " ";
    caller += s_.user_last_name;
    StatusText(caller);
    String node = " Node: ";
    node += Int_To_Str(s_.Node_Num);
    node += " (";
    node += Int_To_Str(s_.baud_rate);
    node += ")";
    // Only half the node text is subtracted, but all of the name: with a 20-character name and "
    // Node: 1 (38400)" (16), x is 50 - 28 = 22 and the node part spans columns 42 to 57.
    const int x = kStatusCentreColumn -
                  (static_cast<int>(s_.programname.size()) + static_cast<int>(node.size()) / 2);
    console_.GotoXY(x, kStatusRow);
    String centre = s_.programname;
    centre += node;
    StatusText(centre);
    s_.save_sc = kTimeFieldStale;
  }
  if (s_.f1toggle == 1) display_Fkeys();

  const Elapsed e = SinceStart();
  if (time_left() < s_.mintime) {
    swriteln("(*** Time limit exceeded ***)");
    swriteln("");
    platform::halt(0, "the caller's time ran out (the time limit); nothing restored");
  }
  const auto used = static_cast<int32_t>(e.elap_hour * 60 + e.elap_min);
  // One minute is taken off because the seconds count down from 60: with 30 minutes given and
  // 12:20 used, the field shows 17:40.
  const uint16_t minutes = LowWord(s_.bbs_time_left - 1 + s_.time_credit - used);
  const uint16_t seconds = LowWord(kSecondsPerMinute - e.elap_sec);
  if (seconds != s_.save_sc) {
    console_.GotoXY(kTimeLeftColumn, kStatusRow);
    console_.ClrEol();
    console_.GotoXY(kTimeLeftColumn, kStatusRow);
    String field = Int_To_Str(minutes);
    field += ":";
    if (seconds < 10) field += "0";
    field += Int_To_Str(seconds);
    StatusText(field);
    s_.save_sc = seconds;
  }

  // Output resumes in the colours last recorded in the session, and the smaller window keeps it
  // from scrolling over the status line.
  console_.TextColor(s_.textf);
  console_.TextBackground(s_.textb);
  console_.Window(1, 1, platform::kScreenColumns, kOutputLastRow);
  console_.GotoXY(column, row);
}

}  // namespace door
