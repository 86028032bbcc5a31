// The session record: everything the door framework knows about the current session, display
// state included. One instance exists per run; every unit reads and writes it.
#pragma once

#include <cstdint>
#include <string_view>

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

// The product title line; the session keeps its first 30 characters as programname.
inline constexpr std::string_view kProductTitle = "Halcyone Name Restore Door 1.0 for BBS use";

// Every field of the session, once, in the record's order: type, name and start value. The
// record, its start values and the visitor below are all made from this list, so a field added
// here is also in the session dump. The start values are those the program has before the
// start-up's first step: the defaults step's (control-file name, product title), the port
// settings' (no port, not local, the UART driver), the display colours (light grey on black);
// every other field starts as 0, false or empty. The start time is read by the start-up.
#define HALCYONE_SESSION_FIELDS(X)                   \
  X(ShortString<30>, programname, kProductTitle)     \
  X(ShortString<13>, ctlfile, "HALCYONE.CTL")        \
  X(bool, NEEDED, false)                             \
  X(ShortString<80>, cfgfile, )                      \
  X(ShortString<13>, BBSType, )                      \
  X(ShortString<60>, dropfilepath, )                 \
  X(uint16_t, Node_Num, 0)                           \
  X(ShortString<30>, user_first_name, )              \
  X(ShortString<30>, user_last_name, )               \
  X(ShortString<30>, user_citystate, )               \
  X(uint16_t, user_access_level, 0)                  \
  X(uint16_t, bbs_time_left, 0)                      \
  X(int16_t, time_credit, 0)                         \
  X(uint16_t, mintime, 0)                            \
  X(uint16_t, maxtime, 0)                            \
  X(ShortString<30>, sysop_first_name, )             \
  X(ShortString<30>, sysop_last_name, )              \
  X(ShortString<30>, board_name, )                   \
  X(uint8_t, f1toggle, 0)                            \
  X(uint16_t, st_hr, 0)                              \
  X(uint16_t, st_mn, 0)                              \
  X(uint16_t, st_sc, 0)                              \
  X(uint16_t, save_sc, 0)                            \
  X(bool, Local, false)                              \
  X(AsyncIoTypes, AsyncType, AsyncIoTypes::Internal) \
  X(uint8_t, Com_port, 0)                            \
  X(int32_t, lockedbaud, 0)                          \
  X(int32_t, baud_rate, 0)                           \
  X(bool, usefossil, false)                          \
  X(int16_t, NonSIrq, 0)                             \
  X(ShortString<4>, NonSport, )                      \
  /* Display state. */                               \
  X(uint8_t, graphics, 0)                            \
  X(uint8_t, textf, 7)                               \
  X(uint8_t, textb, 0)

struct Session {
#define HALCYONE_SESSION_FIELD(type, name, start) type name{start};
  HALCYONE_SESSION_FIELDS(HALCYONE_SESSION_FIELD)
#undef HALCYONE_SESSION_FIELD
  // The drop-file path as /P or DropFile gave it when it did not fit dropfilepath (with the
  // backslash the reader appends), for the message that explains the stop; empty otherwise.
  // Kept out of the list above: it is no field of the session record or its dump.
  String dropfilepath_cut;
};

// Calls f(name, field) for every field, in declaration order; the session dump uses it.
template <typename S, typename F>
void ForEachField(S& s, F&& f) {
#define HALCYONE_SESSION_FIELD(type, name, start) f(#name, s.name);
  HALCYONE_SESSION_FIELDS(HALCYONE_SESSION_FIELD)
#undef HALCYONE_SESSION_FIELD
}

}  // namespace door
