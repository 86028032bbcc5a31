/*
 * Ends the run when the session has no carrier. The reason is worked out first, by testing the
 * port number, then the FOSSIL driver, then the state of the line, and the first test that fails
 * names it. The local screen is then told, the loaded entries are released and the program halts
 * with that reason.
 */
#include "door/carrier_loss.h"

#include "door/uart.h"
#include "platform/halt.h"

namespace door {

std::string CarrierLoss::Why() const {
  const int port = s_.Com_port;
  const std::string com = "COM" + std::to_string(port) + ": ";
  std::string why;
  // Settled first, so the line and its wiring are looked up only for a port number in range.
  if (!Uart::InRange(static_cast<uint8_t>(port))) {
    why = "no carrier: there is no such port (the door has COM1 to COM" + std::to_string(C_MaxCom) +
          ")";
  } else if (s_.AsyncType == AsyncIoTypes::Fossil && !fossil_.Answered()) {
    why =
        "no carrier: no FOSSIL driver answered for the port (/F or the control file's FOSSIL "
        "asks for one)";
  } else {
    switch (notes_.Line(port)) {
      case platform::LineState::Unwired:
        why = "no carrier: nothing is wired to the port (" + notes_.Wiring(port) + ")";
        break;
      case platform::LineState::NoCaller:
        why = "no carrier: no caller was there";
        break;
      case platform::LineState::HungUp:
        why = "carrier lost: the caller hung up";
        break;
      case platform::LineState::Caller:
        why = "no carrier: the port reports none although its line has a caller";
        break;
      case platform::LineState::Unknown:
        why = "no carrier";
        break;
      case platform::LineState::Failed:
        // Leaves before the prefix and suffix are joined on; a break here would hand halt the text
        // "COM1: ; nothing restored" instead of an empty reason.
        return "";
    }
  }
  return com + why + "; nothing restored";
}

void CarrierLoss::dropmessage() {
  // Asked before anything is given back, while the port and its line are as they were found.
  std::string why = Why();
  console_.WriteLn("");
  console_.WriteLn("");
  console_.WriteLn("User Has Dropped Carrier - Returning to BBS");
  ini_.FreeINI();
  drop_.deletedroplist();
  platform::halt(0, std::move(why));
}

}  // namespace door
