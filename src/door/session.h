// The session unit: the start-up sequence that fills the session record, the session clock,
// the status line on row 25, the plain line writers the rest of the door uses, and the exits
// that end a session early (the time limit, the invocation-name check, a line wired for a
// caller the door knows nothing of; carrier loss is its own unit).
#pragma once

#include <cstdint>
#include <string_view>

#include "door/carrier_loss.h"
#include "door/comm.h"
#include "door/control_file.h"
#include "door/drop_file.h"
#include "door/drop_ini.h"
#include "door/graph.h"
#include "door/multitask.h"
#include "door/session_state.h"
#include "door/start.h"
#include "platform/console.h"
#include "platform/host_notes.h"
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

class SessionUnit {
 public:
  SessionUnit(Session& session, platform::Console& console, platform::SystemTime& clock,
              const platform::CommandLine& command_line, Multitask& multitask, Start& start,
              ControlFile& control, DropIni& ini, DropFile& drop, Comm& comm, Graph& graph,
              CarrierLoss& carrier_loss, const platform::HostNotes& notes)
      : s_(session),
        console_(console),
        clock_(clock),
        cmd_(command_line),
        multitask_(multitask),
        start_(start),
        control_(control),
        ini_(ini),
        drop_(drop),
        comm_(comm),
        graph_(graph),
        carrier_loss_(carrier_loss),
        notes_(notes) {}

  // The session start-up sequence; runs once. It can end the program (help screen, carrier
  // loss, the invocation-name check, a line wired for a caller whose details are missing).
  void startup();

  uint16_t time_left();
  void display_Fkeys();
  void displaystatus();

  void swrite(std::string_view S) { graph_.gwrite(S); }
  void swriteln(std::string_view s);

 private:
  Elapsed SinceStart();
  // A session made local because DROP.INI or the drop file is missing, while the host wires a
  // line for a caller: the door was started in the wrong place, and nobody is at the local
  // keyboard to answer the local login. Ends the run saying which file is missing where.
  void EndIfTheCallersDetailsAreMissing();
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
  DropIni& ini_;
  DropFile& drop_;
  Comm& comm_;
  Graph& graph_;
  CarrierLoss& carrier_loss_;
  const platform::HostNotes& notes_;
};

}  // namespace door
