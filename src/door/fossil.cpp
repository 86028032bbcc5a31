#include "door/fossil.h"

namespace door {

// Placeholder until the driver lands.
bool Fossil::SetBaud(uint16_t, int32_t, uint8_t) {
  return false;
}
bool Fossil::CarrierDetected(uint16_t) {
  return false;
}
bool Fossil::FossilPresent() {
  return false;
}
void Fossil::ActivatePort(uint16_t) {
  (void)machine_;
}
void Fossil::ClearOutBuffer(uint16_t) {}
void Fossil::ClearInBuffer(uint16_t) {}
void Fossil::ComWrite(uint16_t, std::string_view) {}

}  // namespace door
