#include "door/uart.h"

namespace door {

// Placeholder until the driver lands: no port ever opens.
bool Uart::OpenCom(uint8_t, uint16_t, uint16_t) {
  return false;
}
void Uart::ComParams(uint8_t, int32_t, uint8_t, char, uint8_t) {}
void Uart::ClearCom(uint8_t, char) {}
bool Uart::DCDStat(uint8_t) {
  return false;
}
void Uart::ComWaitForClear(uint8_t) {}
void Uart::I_ComWrite(uint8_t, std::string_view) {}
void Uart::Release() {
  (void)machine_;
  (void)heap_;
}

}  // namespace door
