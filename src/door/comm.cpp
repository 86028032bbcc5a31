#include "door/comm.h"

namespace door {

Comm::Comm(Session& session, Uart& uart, Fossil& fossil)
    : s_(session), uart_(uart), fossil_(fossil) {
  s_.Com_port = 0;
  s_.Local = false;
  s_.AsyncType = AsyncIoTypes::Internal;
}

// Placeholders until the dispatcher lands.
void Comm::AsyncOpenPort() {
  (void)uart_;
  (void)fossil_;
}
void Comm::AsyncSetBaud(int32_t) {}
void Comm::AsyncSendStr(std::string_view) {}
bool Comm::AsyncCarrierPresent() {
  return false;
}
void Comm::AsyncFlushOutput() {}
void Comm::AsyncPurgeOutput() {}

}  // namespace door
