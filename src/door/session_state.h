// The session record: everything the door framework knows about the current session, display
// state included. One instance exists per run; every unit reads and writes it.
#pragma once

#include <cstdint>

#include "door/str.h"

namespace door {

// The serial driver choice.
enum class AsyncIoTypes : uint8_t { Internal = 0, Fossil = 1 };

// Display modes held in `graphics`; 0 until a mode is chosen.
inline constexpr uint8_t ASCII = 1;
inline constexpr uint8_t ANSI = 2;
inline constexpr uint8_t AVT = 3;
inline constexpr uint8_t RIP = 4;
inline constexpr uint8_t MAX = 5;

struct Session {
  ShortString<30> programname;
  ShortString<13> ctlfile;
  bool NEEDED = false;
  ShortString<80> cfgfile;
  ShortString<13> BBSType;
  ShortString<60> dropfilepath;
  // The drop-file path as /P or DropFile gave it when it did not fit dropfilepath (with the
  // backslash the reader appends); empty otherwise. Not a field of the dump.
  String dropfilepath_cut;
  uint16_t Node_Num = 0;
  ShortString<30> user_first_name;
  ShortString<30> user_last_name;
  ShortString<30> user_citystate;
  uint16_t user_access_level = 0;
  uint16_t bbs_time_left = 0;
  int16_t time_credit = 0;
  uint16_t mintime = 0;
  uint16_t maxtime = 0;
  ShortString<30> sysop_first_name;
  ShortString<30> sysop_last_name;
  ShortString<30> board_name;
  uint8_t f1toggle = 0;
  uint16_t st_hr = 0;
  uint16_t st_mn = 0;
  uint16_t st_sc = 0;
  uint16_t save_sc = 0;
  bool Local = false;
  AsyncIoTypes AsyncType = AsyncIoTypes::Internal;
  uint8_t Com_port = 0;
  int32_t lockedbaud = 0;
  int32_t baud_rate = 0;
  bool usefossil = false;
  int16_t NonSIrq = 0;
  ShortString<4> NonSport;

  // Display state.
  uint8_t graphics = 0;
  uint8_t textf = 7;
  uint8_t textb = 0;
};

// Calls f(name, field) for every field, in declaration order; the session dump uses it.
template <typename S, typename F>
void ForEachField(S& s, F&& f) {
  f("programname", s.programname);
  f("ctlfile", s.ctlfile);
  f("NEEDED", s.NEEDED);
  f("cfgfile", s.cfgfile);
  f("BBSType", s.BBSType);
  f("dropfilepath", s.dropfilepath);
  f("Node_Num", s.Node_Num);
  f("user_first_name", s.user_first_name);
  f("user_last_name", s.user_last_name);
  f("user_citystate", s.user_citystate);
  f("user_access_level", s.user_access_level);
  f("bbs_time_left", s.bbs_time_left);
  f("time_credit", s.time_credit);
  f("mintime", s.mintime);
  f("maxtime", s.maxtime);
  f("sysop_first_name", s.sysop_first_name);
  f("sysop_last_name", s.sysop_last_name);
  f("board_name", s.board_name);
  f("f1toggle", s.f1toggle);
  f("st_hr", s.st_hr);
  f("st_mn", s.st_mn);
  f("st_sc", s.st_sc);
  f("save_sc", s.save_sc);
  f("Local", s.Local);
  f("AsyncType", s.AsyncType);
  f("Com_port", s.Com_port);
  f("lockedbaud", s.lockedbaud);
  f("baud_rate", s.baud_rate);
  f("usefossil", s.usefossil);
  f("NonSIrq", s.NonSIrq);
  f("NonSport", s.NonSport);
  f("graphics", s.graphics);
  f("textf", s.textf);
  f("textb", s.textb);
}

}  // namespace door
