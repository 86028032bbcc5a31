// The carrier-loss exit: the caller is not there. The display output finds it before each
// write, the start-up at its carrier check. The sysop reads it on the local screen; the
// DROP.INI entries and the drop file's lines, which live until the program ends on every other
// way out, are given back first; the door returns to the BBS with exit code 0, saying for the
// BBS's log why the carrier is absent, as the port, its driver and the host see it then.
#pragma once

#include <string>

#include "door/drop_file.h"
#include "door/drop_ini.h"
#include "door/fossil.h"
#include "door/session_state.h"
#include "platform/console.h"
#include "platform/host_notes.h"

namespace door {

class CarrierLoss {
 public:
  CarrierLoss(const Session& session, platform::Console& console, DropIni& ini, DropFile& drop,
              const Fossil& fossil, const platform::HostNotes& notes)
      : s_(session), console_(console), ini_(ini), drop_(drop), fossil_(fossil), notes_(notes) {}

  [[noreturn]] void dropmessage();

  // Why the session has no carrier, in one line for a BBS's log ("COM1: carrier lost: the
  // caller hung up; nothing restored"). Empty for a line that failed: the host's own line for
  // the failure is the reason, and the run ends as that failure.
  std::string Why() const;

 private:
  const Session& s_;
  platform::Console& console_;
  DropIni& ini_;
  DropFile& drop_;
  const Fossil& fossil_;
  const platform::HostNotes& notes_;
};

}  // namespace door
