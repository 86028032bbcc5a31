// The session unit: the start-up sequence that fills the session record, the session clock,
// the status line on row 25, the plain line writers the rest of the door uses, and the exits
// that end a session early (carrier loss, the time limit, the invocation-name check).
#pragma once

#include <cstdint>
#include <string_view>

#include "door/comm.h"
#include "door/control_file.h"
#include "door/drop_file.h"
#include "door/drop_ini.h"
#include "door/graph.h"
#include "door/multitask.h"
#include "door/session_state.h"
#include "door/start.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/system_time.h"

namespace door {

struct Elapsed {
  uint16_t elap_hour = 0;
  uint16_t elap_min = 0;
  uint16_t elap_sec = 0;
  friend bool operator==(const Elapsed&, const Elapsed&) = default;
};

// Time 1 is the later time (now), time 2 the earlier one (the start).
Elapsed elapsed(int32_t time1_hour, int32_t time1_min, int32_t time1_sec, int32_t time2_hour,
                int32_t time2_min, int32_t time2_sec);

// The carrier-loss exit: the caller has hung up. The display output finds it before each write,
// the start-up at its carrier check. The sysop reads why on the local screen; the DROP.INI
// entries and the drop file's lines, which live until the program ends on every other way out,
// are given back first; the door returns to the BBS with exit code 0.
class CarrierLoss {
 public:
  CarrierLoss(platform::Console& console, DropIni& ini, DropFile& drop)
      : console_(console), ini_(ini), drop_(drop) {}

  [[noreturn]] void dropmessage();

 private:
  platform::Console& console_;
  DropIni& ini_;
  DropFile& drop_;
};

class SessionUnit {
 public:
  SessionUnit(Session& session, platform::Console& console, platform::SystemTime& clock,
              const platform::CommandLine& command_line, Multitask& multitask, Start& start,
              ControlFile& control, DropFile& drop, Comm& comm, Graph& graph,
              CarrierLoss& carrier_loss)
      : s_(session),
        console_(console),
        clock_(clock),
        cmd_(command_line),
        multitask_(multitask),
        start_(start),
        control_(control),
        drop_(drop),
        comm_(comm),
        graph_(graph),
        carrier_loss_(carrier_loss) {}

  // The session start-up sequence; runs once. It can end the program (help screen, carrier
  // loss, the invocation-name check).
  void startup();

  uint16_t time_left();
  void display_Fkeys();
  void displaystatus();

  void swrite(std::string_view S) { graph_.gwrite(S); }
  void swriteln(std::string_view s);

 private:
  Elapsed SinceStart();
  // Writes a piece of row 25. The row's last cell is written without moving the cursor past
  // it and anything beyond it is dropped, so the status line never scrolls the screen.
  void StatusText(std::string_view text);

  Session& s_;
  platform::Console& console_;
  platform::SystemTime& clock_;
  const platform::CommandLine& cmd_;
  Multitask& multitask_;
  Start& start_;
  ControlFile& control_;
  DropFile& drop_;
  Comm& comm_;
  Graph& graph_;
  CarrierLoss& carrier_loss_;
};

}  // namespace door
