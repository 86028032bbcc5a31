// The port dispatcher: every serial operation of the door goes through here, to the UART
// driver or to the FOSSIL driver as AsyncType says.
#pragma once

#include <cstdint>
#include <string_view>

#include "door/fossil.h"
#include "door/session_state.h"
#include "door/uart.h"

namespace door {

inline constexpr uint16_t internalinsize = 256;
inline constexpr uint16_t internaloutsize = 32;

class Comm {
 public:
  Comm(Session& session, Uart& uart, Fossil& fossil);

  void AsyncOpenPort();
  void AsyncSetBaud(int32_t n);
  void AsyncSendStr(std::string_view s);
  bool AsyncCarrierPresent();
  void AsyncFlushOutput();
  void AsyncPurgeOutput();

 private:
  // The FOSSIL driver's number for Com_port: COM1 is port 0.
  uint16_t FossilPort() const;
  void ApplyIrqOverride();

  Session& s_;
  Uart& uart_;
  Fossil& fossil_;
};

}  // namespace door
